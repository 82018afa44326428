/*
 * Starts a private dbus-daemon and, unless told otherwise, a python-dbusmock process that takes
 * the name org.bluez, then lets a test steer that process. The constructor learns the daemon's
 * address through a pipe, exports it, and opens a connection of its own before starting the mock,
 * which inherits the address. Commands then pass through call(), which mock(), mock_text() and
 * set_powered() build on; the adapter and antenna helpers go through mock(). Changes reach the
 * code under test asynchronously, so tests wait for them with eventually(). The destructor stops
 * the mock, drops the connection and ends the daemon last.
 */
#pragma once

// A private bus standing for the system bus, with the BlueZ stand-in
// (tests/bluetooth/bluez_standin.py, on python-dbusmock) owning "org.bluez".
// DBUS_SYSTEM_BUS_ADDRESS points this process at it, so it must exist before
// the first use of system_bluetooth(); each test runs in a process of its own.

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <optional>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include <gio/gio.h>

#include "environment_test_support.h"

extern char** environ;

namespace bluez_test {

using namespace std::chrono_literals;

inline std::string source_path(char const* relative) { return std::string(STELO_SOURCE_DIR) + "/" + relative; }

// Asks for the same interpreter path that start_bluez() launches, since another Python on the
// machine may have different modules. std::system() gives 0 only if the shell command ran and
// succeeded.
inline bool have_tools()
{
    return ::access("/usr/bin/python3", X_OK) == 0
        && std::system("/usr/bin/python3 -c 'import dbusmock' 2>/dev/null") == 0
        && std::system("command -v dbus-daemon >/dev/null 2>&1") == 0;
}

// args[0] must be a full path, as posix_spawn() does not search PATH. The child gets the
// environment as it is at this moment, so variables it needs must be set before. Returns -1 if the
// program could not be started, a value end() accepts.
inline pid_t spawn(std::vector<std::string> const& args, posix_spawn_file_actions_t* actions = nullptr)
{
    // The pointers refer to the strings in args and are needed only until posix_spawn() returns.
    // The array has to end with a null pointer, hence the extra place reserved.
    std::vector<char*> argv;
    argv.reserve(args.size() + 1);
    for (auto const& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = -1;
    if (::posix_spawn(&pid, argv[0], actions, nullptr, argv.data(), environ) != 0)
        return -1;
    return pid;
}

// Waits until the child is gone, so that it leaves no zombie and the next step does not overlap
// with it. Resetting the caller's variable makes a second call harmless, as when a test stops
// BlueZ and the destructor does so again.
inline void end(pid_t& pid)
{
    // Not just a shortcut: kill() with 0 signals the whole process group, and with -1 every
    // process it may reach.
    if (pid <= 0)
        return;
    ::kill(pid, SIGTERM);
    ::waitpid(pid, nullptr, 0);
    pid = -1;
}

class StandIn {
public:
    // `with_bluez`: start the stand-in; without it the bus has no BlueZ.
    explicit StandIn(bool with_bluez = true)
    {
        int pipe_fds[2];
        if (::pipe(pipe_fds) != 0)
            return;
        // Makes the pipe's write end descriptor 3 in the daemon, matching --print-address=3 below.
        posix_spawn_file_actions_t actions;
        ::posix_spawn_file_actions_init(&actions);
        ::posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 3);
        // With --nofork the pid returned stays that of the daemon, so end() stops the right
        // process.
        m_bus
            = spawn({ "/usr/bin/dbus-daemon", "--config-file=" + source_path("tests/bluetooth/private-system-bus.conf"),
                        "--nofork", "--print-address=3" },
                &actions);
        ::posix_spawn_file_actions_destroy(&actions);
        ::close(pipe_fds[1]);
        std::string address;
        char c;
        // Waits for the daemon to print its address line. The parent has closed its own write end
        // by now, so a daemon that fails to start gives end of file here instead of an endless
        // wait.
        while (::read(pipe_fds[0], &c, 1) == 1 && c != '\n')
            address += c;
        ::close(pipe_fds[0]);
        // Leaves m_connection null, which ok() reports.
        if (address.empty())
            return;
        // Has to precede start_bluez(): the mock finds the bus through this variable.
        environment_test::set("DBUS_SYSTEM_BUS_ADDRESS", address);
        // An address opened directly needs the message-bus flag; without it the connection would
        // not register with the daemon and would get no bus name to call from.
        m_connection = g_dbus_connection_new_for_address_sync(address.c_str(),
            static_cast<GDBusConnectionFlags>(
                G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT | G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, nullptr);
        if (with_bluez)
            start_bluez();
    }

    ~StandIn()
    {
        // The bus goes last because the mock and the connection both depend on it.
        stop_bluez();
        if (m_connection)
            g_object_unref(m_connection);
        end(m_bus);
    }

    bool ok() const { return m_connection != nullptr; }
    GDBusConnection* connection() const { return m_connection; }

    bool start_bluez()
    {
        m_bluez = spawn({ "/usr/bin/python3", "-m", "dbusmock", "--system", "--template",
            source_path("tests/bluetooth/bluez_standin.py") });
        // Up to 200 tries 50 ms apart, so roughly 10 seconds for Python to start and claim the
        // name.
        for (int i = 0; i < 200; ++i) {
            if (bluez_present())
                return true;
            std::this_thread::sleep_for(50ms);
        }
        ADD_FAILURE() << "the BlueZ stand-in did not start";
        return false;
    }

    void stop_bluez() { end(m_bluez); }

    bool bluez_present()
    {
        // Puts the question to the bus daemon, not to org.bluez, so it gets an answer even while
        // nobody owns the name. No reply counts as absent.
        GVariant* reply = g_dbus_connection_call_sync(m_connection, "org.freedesktop.DBus", "/org/freedesktop/DBus",
            "org.freedesktop.DBus", "NameHasOwner", g_variant_new("(s)", "org.bluez"), G_VARIANT_TYPE("(b)"),
            G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr);
        if (!reply)
            return false;
        gboolean has = FALSE;
        g_variant_get(reply, "(b)", &has);
        g_variant_unref(reply);
        return has;
    }

    // Calls `method` on the stand-in's object `path`; the reply, or nullopt
    // with the error recorded as a test failure.
    std::optional<GVariant*> call(
        char const* path, char const* interface, char const* method, GVariant* args, std::string* error_name = nullptr)
    {
        GError* error = nullptr;
        GVariant* reply = g_dbus_connection_call_sync(m_connection, "org.bluez", path, interface, method, args, nullptr,
            G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
        if (!reply) {
            // A caller that passes error_name expects a possible failure: it receives the D-Bus
            // error name, or the plain message if the error did not come from the other side, and
            // no test failure is recorded.
            if (error_name) {
                gchar* name = g_dbus_error_get_remote_error(error);
                *error_name = name ? name : error->message;
                g_free(name);
            } else {
                ADD_FAILURE() << method << ": " << error->message;
            }
            g_clear_error(&error);
            return std::nullopt;
        }
        // The caller owns the reply and must unref it.
        return reply;
    }

    // A call on org.bluez.Mock whose reply is not needed.
    void mock(char const* method, GVariant* args)
    {
        if (auto reply = call("/", "org.bluez.Mock", method, args))
            g_variant_unref(*reply);
    }

    // For methods that answer with a single string. A failed call gives an empty text besides the
    // recorded failure.
    std::string mock_text(char const* method, GVariant* args)
    {
        std::string text;
        if (auto reply = call("/", "org.bluez.Mock", method, args)) {
            char const* value = nullptr;
            g_variant_get(*reply, "(&s)", &value);
            // "&s" only borrows the characters from the reply, so they are copied before it is
            // released.
            text = value;
            g_variant_unref(*reply);
        }
        return text;
    }

    void add_adapter(char const* name = "hci0") { mock("AddAdapter", g_variant_new("(ss)", name, "boat-pc")); }

    // Always placed on hci0, the default name of add_adapter(). `link` is the path of a terminal
    // that plays the antenna's end.
    void add_antenna(char const* address, char const* alias, bool paired = true, std::string const& link = "")
    {
        mock("AddAntenna", g_variant_new("(sssbs)", "hci0", address, alias, paired, link.c_str()));
    }

    void set_powered(bool on, char const* adapter = "/org/bluez/hci0")
    {
        // Goes through the standard Properties interface of the adapter itself, not the mock's
        // control interface, as any other program on the bus would change it.
        if (auto reply = call(adapter, "org.freedesktop.DBus.Properties", "Set",
                g_variant_new("(ssv)", "org.bluez.Adapter1", "Powered", g_variant_new_boolean(on))))
            g_variant_unref(*reply);
    }

private:
    pid_t m_bus = -1;
    pid_t m_bluez = -1;
    GDBusConnection* m_connection = nullptr;
};

// Polls `done` until it holds or `limit` passes.
template<typename F>
bool eventually(F done, std::chrono::milliseconds limit = 5000ms)
{
    // The condition is tested at least once, and again after each 20 ms pause, so with the default
    // limit there are at most about 250 tries. The steady clock keeps the limit right if the
    // system time is changed.
    auto const deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(20ms);
    }
    return true;
}

}
