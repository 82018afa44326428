// Bluetooth antennas through BlueZ on the system bus, with GDBus.
//
// Every D-Bus exchange happens on a thread of this service's own, which runs
// a GLib main loop on a private main context: the window's thread never
// waits on the bus. Callers post work there and wait, with time limits, for
// the outcome.

#include "bluetooth.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <thread>
#include <unistd.h>

#include <gio/gdesktopappinfo.h>
#include <gio/gio.h>
#include <gio/gunixfdlist.h>

#include "web_engine_environment.h"

namespace app {

namespace {

// Callers on other threads post jobs to one bus thread and block on a shared Outcome, while
// callbacks on that thread carry the request forward and settle it. A serial connection reads
// BlueZ's objects, checks the device and its adapter, registers a profile and calls
// ConnectProfile; the socket itself arrives separately, when BlueZ calls NewConnection on the
// object exported here. Signals from BlueZ trigger a delayed re-read that refreshes the cached
// device list and status. Only that cache and the listener sit under m_mutex; the rest of the
// connection state belongs to the bus thread and must be touched only there.
constexpr char const* BLUEZ = "org.bluez";
// Used twice and must agree: connect_bus() exports the object at this path, and with_profile()
// gives the same path to BlueZ so it knows where to call back.
constexpr char const* PROFILE_PATH = "/com/corvel/stelo/serial_port_profile";
constexpr char const* DEVICE_INTERFACE = "org.bluez.Device1";
constexpr char const* ADAPTER_INTERFACE = "org.bluez.Adapter1";

// Time limits of the calls to BlueZ. Connecting pages the device, then
// searches its services: BlueZ gives up on an absent device after about
// five seconds, on a slow one later.
constexpr int CALL_TIMEOUT_MS = 5000;
// The longest step of a connection. The worst case adds up to 5 s to read the objects, 5 s to
// register the profile, 30 s here and 5 s for the socket, 45 s in all, which is exactly
// CALLER_WAIT.
constexpr int CONNECT_TIMEOUT_MS = 30000;
constexpr int POWER_TIMEOUT_MS = 10000;
// After BlueZ reports the profile connected, the socket is due at once.
constexpr int SOCKET_WAIT_MS = 5000;
// Bound on a caller's whole wait; each step above has its own, shorter one.
constexpr auto CALLER_WAIT = std::chrono::milliseconds(CONNECT_TIMEOUT_MS + CALL_TIMEOUT_MS * 2 + SOCKET_WAIT_MS);
// Changes come in bursts (a pairing sets several properties): read the
// objects again once the burst is over.
constexpr guint REFRESH_DELAY_MS = 150;

// Desktop entries of Bluetooth settings panels, most common first.
constexpr char const* SETTINGS_ENTRIES[] = {
    "gnome-bluetooth-panel.desktop",
    "blueman-manager.desktop",
    "kcm_bluetooth.desktop",
    "org.kde.bluedevilwizard.desktop",
};

// The argument types here must stay in step with the format strings in profile_method():
// NewConnection is unpacked as "(&oh@a{sv})" and RequestDisconnection as "(&o)".
constexpr char const* PROFILE_XML = R"(<node>
  <interface name='org.bluez.Profile1'>
    <method name='Release'/>
    <method name='NewConnection'>
      <arg type='o' name='device' direction='in'/>
      <arg type='h' name='fd' direction='in'/>
      <arg type='a{sv}' name='fd_properties' direction='in'/>
    </method>
    <method name='RequestDisconnection'>
      <arg type='o' name='device' direction='in'/>
    </method>
  </interface>
</node>)";

std::string upper(std::string text)
{
    // The lambda takes unsigned char because std::toupper is undefined for negative values, which
    // a plain char can hold.
    std::transform(
        text.begin(), text.end(), text.begin(), [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return text;
}

// A failed call as the user's text.
std::string call_failure(GError const* error)
{
    // The tests go from the specific to the general: no error object or a local time-out reads as
    // a time-out, then an error sent back by the remote side, then a closed connection, and last
    // whatever message is left.
    if (!error)
        return BLUETOOTH_TIMEOUT;
    if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_TIMED_OUT))
        return BLUETOOTH_TIMEOUT;
    if (g_dbus_error_is_remote_error(error)) {
        gchar* name = g_dbus_error_get_remote_error(error);
        // Stripping edits the message in place to remove the error-name prefix GDBus adds, so it
        // is done on a copy; the caller still owns the original. The name is passed on separately,
        // so nothing is lost for choosing the text.
        GError* copy = g_error_copy(error);
        g_dbus_error_strip_remote_error(copy);
        std::string text = bluetooth_connect_failure(name ? name : "", copy->message);
        g_free(name);
        g_error_free(copy);
        return text;
    }
    if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CLOSED))
        return BLUETOOTH_SERVICE_DOWN;
    return bluetooth_connect_failure("", error->message);
}

// A socket handed over by BlueZ, with the hold that lets BlueZ's request to
// disconnect end it.
struct Handover {
    int fd = -1;
    std::shared_ptr<SocketLink> link;
};

// The outcome of one request, settled once by the bus thread and awaited by
// the caller. A socket that arrives after the caller gave up is closed.
template<typename T>
class Outcome {
public:
    void settle(T value)
    {
        std::lock_guard lock(m_mutex);
        // The first value wins. A later one, such as the socket timer firing after the hand-over
        // or a socket coming after the time-out, is dropped here, so callers of settle() need not
        // check first.
        if (m_value) {
            discard(value);
            return;
        }
        m_value = std::move(value);
        m_done.notify_all();
    }

    T wait()
    {
        std::unique_lock lock(m_mutex);
        // On time-out the failure is stored as the value, not just returned. That makes settled()
        // true and sends a socket that arrives later to discard().
        if (!m_done.wait_for(lock, CALLER_WAIT, [&] { return m_value.has_value(); }))
            m_value = T(failure(BLUETOOTH_TIMEOUT));
        // A copy is returned and the value stays in place, so the outcome remains settled. For a
        // Handover this copies the descriptor number, and from here on closing it is up to the
        // caller.
        return *m_value;
    }

    bool settled()
    {
        std::lock_guard lock(m_mutex);
        return m_value.has_value();
    }

private:
    static void discard(T& value)
    {
        // Only a Handover owns something that must be released; for a Status this compiles to
        // nothing. The link is told to forget before the close, because the system may give a
        // closed descriptor's number to another file.
        if constexpr (std::is_same_v<T, Result<Handover>>) {
            if (value) {
                if (value->link)
                    value->link->forget();
                ::close(value->fd);
            }
        }
    }

    std::mutex m_mutex;
    std::condition_variable m_done;
    std::optional<T> m_value;
};

// What GetManagedObjects reports, reduced to what is used here.
struct Snapshot {
    struct Device {
        std::string path;
        std::string address;
        std::string alias;
        std::string adapter;
        bool paired = false;
        bool serial_port = false;
    };
    std::map<std::string, bool> adapters; // path, powered
    std::vector<Device> devices;

    // `address` must already be in upper case, since only the device's side is converted here. The
    // pointer leads into `devices` and is valid only as long as this snapshot.
    Device const* paired_serial(std::string const& address) const
    {
        for (auto const& d : devices)
            if (d.paired && d.serial_port && upper(d.address) == address)
                return &d;
        return nullptr;
    }
};

std::string text_property(GVariant* dict, char const* key)
{
    // "&s" borrows the string from the dictionary, so it is copied into the returned std::string.
    // A key that is absent or holds another type gives an empty string.
    char const* value = nullptr;
    if (g_variant_lookup(dict, key, "&s", &value) && value)
        return value;
    return {};
}

Snapshot parse_objects(GVariant* reply)
{
    Snapshot snapshot;
    // The reply is a tuple whose single child is the dictionary of objects. The strings borrowed
    // in the loop point into it, so it is released only after the last entry.
    GVariant* objects = g_variant_get_child_value(reply, 0);
    GVariantIter iter;
    g_variant_iter_init(&iter, objects);
    char const* path = nullptr;
    GVariant* interfaces = nullptr;
    // "&o" borrows the path, but "@a{sa{sv}}" hands out a new reference on each turn, which the
    // end of the loop body must release. An early `continue` would leak it.
    while (g_variant_iter_next(&iter, "{&o@a{sa{sv}}}", &path, &interfaces)) {
        if (GVariant* adapter = g_variant_lookup_value(interfaces, ADAPTER_INTERFACE, G_VARIANT_TYPE_VARDICT)) {
            // GLib writes a gboolean, which is an int, so the lookup needs this type and not a C++
            // bool. If the property is missing, the adapter counts as off.
            gboolean powered = FALSE;
            g_variant_lookup(adapter, "Powered", "b", &powered);
            snapshot.adapters[path] = powered;
            g_variant_unref(adapter);
        }
        if (GVariant* device = g_variant_lookup_value(interfaces, DEVICE_INTERFACE, G_VARIANT_TYPE_VARDICT)) {
            Snapshot::Device d;
            d.path = path;
            d.address = text_property(device, "Address");
            d.alias = text_property(device, "Alias");
            if (d.alias.empty())
                d.alias = text_property(device, "Name");
            char const* adapter_path = nullptr;
            if (g_variant_lookup(device, "Adapter", "&o", &adapter_path) && adapter_path)
                d.adapter = adapter_path;
            gboolean paired = FALSE;
            g_variant_lookup(device, "Paired", "b", &paired);
            d.paired = paired;
            if (GVariant* uuids = g_variant_lookup_value(device, "UUIDs", G_VARIANT_TYPE_STRING_ARRAY)) {
                gsize count = 0;
                // The returned array is ours but its strings still belong to `uuids`: free the
                // array alone, and only release `uuids` after the comparison.
                gchar const** list = g_variant_get_strv(uuids, &count);
                for (gsize i = 0; i < count; ++i)
                    if (g_ascii_strcasecmp(list[i], SERIAL_PORT_PROFILE_UUID) == 0)
                        d.serial_port = true;
                g_free(list);
                g_variant_unref(uuids);
            }
            // The address is what callers use to name a device, so an entry without one could
            // never be asked for and is left out.
            if (!d.address.empty())
                snapshot.devices.push_back(std::move(d));
            g_variant_unref(device);
        }
        g_variant_unref(interfaces);
    }
    g_variant_unref(objects);
    return snapshot;
}

using Reply = std::function<void(GVariant* reply, GError* error)>;

void call_done(GObject* source, GAsyncResult* result, gpointer data)
{
    // Takes back the callback allocated in call_bluez(), so it is freed on every path. The
    // callback only borrows `reply` and `error`, both released right after it returns; exactly one
    // of them is non-null.
    std::unique_ptr<Reply> done(static_cast<Reply*>(data));
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
    (*done)(reply, error);
    if (reply)
        g_variant_unref(reply);
    g_clear_error(&error);
}

// One call to BlueZ; `done` runs on the bus thread with the reply or the error.
void call_bluez(GDBusConnection* bus, char const* path, char const* interface, char const* method, GVariant* parameters,
    GVariantType const* reply_type, int timeout_ms, Reply done)
{
    // GDBus delivers the result to the main context that is the calling thread's default, so this
    // has to be called on the bus thread for `done` to run there. A reply that does not match
    // `reply_type` arrives as an error; a null type accepts any reply.
    g_dbus_connection_call(bus, BLUEZ, path, interface, method, parameters, reply_type, G_DBUS_CALL_FLAGS_NONE,
        timeout_ms, nullptr, call_done, new Reply(std::move(done)));
}

GAppInfo* settings_entry()
{
    // Returns the first entry installed on this desktop, as a reference the caller must release,
    // or null when none is.
    for (char const* id : SETTINGS_ENTRIES)
        if (GDesktopAppInfo* info = g_desktop_app_info_new(id))
            return G_APP_INFO(info);
    return nullptr;
}

class BluezService final : public BluetoothService {
public:
    BluezService()
    {
        // The context exists before the thread starts, so a job posted at once is simply queued
        // until the loop runs. The thread is detached and its loop is never told to quit, so this
        // object must not be destroyed.
        m_context = g_main_context_new();
        m_loop = g_main_loop_new(m_context, FALSE);
        m_thread = std::thread([this] { run(); });
        m_thread.detach();
    }

    std::vector<BluetoothDevice> paired_serial_devices() override
    {
        // Answers from the cached view without asking the bus; the list is empty until the first
        // publish().
        std::lock_guard lock(m_mutex);
        return m_devices;
    }

    BluetoothStatus status() override
    {
        BluetoothStatus status;
        {
            std::lock_guard lock(m_mutex);
            status = m_status;
        }
        // Looked up afresh on each call, outside the lock, so searching the desktop entries does
        // not hold up the bus thread in publish().
        if (GAppInfo* info = settings_entry()) {
            status.settings_available = true;
            g_object_unref(info);
        }
        return status;
    }

    void set_change_listener(std::function<void()> listener) override
    {
        // The listener is called on the bus thread. It must not call connect_serial_profile() or
        // power_on_adapter() directly: they would block the very thread that has to settle their
        // outcome, until the time limit ran out.
        std::lock_guard lock(m_mutex);
        m_listener = std::move(listener);
    }

    Result<std::unique_ptr<SerialPort>> connect_serial_profile(std::string const& address) override
    {
        // Shared ownership, because callbacks on the bus thread may still hold the outcome after
        // this caller has stopped waiting. The address is upper-cased below because
        // paired_serial() compares it in that form.
        auto outcome = std::make_shared<Outcome<Result<Handover>>>();
        post([this, outcome, address = upper(address)] { when_known([=, this] { start_connect(outcome, address); }); });
        auto result = outcome->wait();
        // The bus thread lets go of a request it no longer needs to serve.
        post([this, outcome] {
            if (m_pending && m_pending->outcome == outcome)
                m_pending.reset();
        });
        if (!result)
            return failure(result.error());
        // The descriptor and its link move on together to the serial port; the service keeps just
        // a weak reference to the link, in m_links.
        return socket_serial_port(result->fd, std::move(result->link));
    }

    Status power_on_adapter() override
    {
        auto outcome = std::make_shared<Outcome<Status>>();
        post([this, outcome] { when_known([=, this] { start_power_on(outcome); }); });
        return outcome->wait();
    }

    Status open_settings() override
    {
        GAppInfo* info = settings_entry();
        if (!info)
            return failure("Aucun réglage Bluetooth sur ce bureau");
        // The listed variables are removed from the launched program's environment only; this
        // process keeps its own. The context must therefore be passed to the launch call below.
        GAppLaunchContext* context = g_app_launch_context_new();
        for (auto const& name : web_engine_variables_set_here())
            g_app_launch_context_unsetenv(context, name.c_str());
        GError* error = nullptr;
        bool const launched = g_app_info_launch(info, nullptr, context, &error);
        g_object_unref(context);
        g_object_unref(info);
        if (launched)
            return {};
        std::string reason = error ? error->message : "échec du lancement";
        g_clear_error(&error);
        return failure("Réglages Bluetooth impossibles à ouvrir : " + reason);
    }

private:
    struct PendingConnect {
        std::shared_ptr<Outcome<Result<Handover>>> outcome;
        std::string device_path;
    };

    // ---- the bus thread --------------------------------------------------------

    void post(std::function<void()> job)
    {
        // Jobs from other threads are queued on the context and run in the order posted, since
        // they share one priority. This is what lets them use the bus thread's fields without a
        // lock, and why the clean-up job in connect_serial_profile() runs after the one that
        // started the request.
        g_main_context_invoke_full(
            m_context, G_PRIORITY_DEFAULT,
            [](gpointer data) -> gboolean {
                (*static_cast<std::function<void()>*>(data))();
                return G_SOURCE_REMOVE;
            },
            new std::function<void()>(std::move(job)),
            [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
    }

    void run()
    {
        // Has to come before connect_bus(): signal subscriptions, the name watch, the exported
        // object and call replies are all delivered to the context that is the thread's default
        // when they are set up. Without it they would go to the global context, on another thread.
        g_main_context_push_thread_default(m_context);
        connect_bus();
        g_main_loop_run(m_loop);
    }

    void connect_bus()
    {
        GError* error = nullptr;
        gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SYSTEM, nullptr, &error);
        if (address) {
            // A connection of our own: the shared one would end the process
            // when the system bus goes away.
            m_bus = g_dbus_connection_new_for_address_sync(address,
                static_cast<GDBusConnectionFlags>(
                    G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT | G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                nullptr, nullptr, &error);
            g_free(address);
        }
        // Covers both failures, no address and no connection. The held requests are run all the
        // same: with_adapters() sees the null m_bus and settles them as service down, so their
        // callers do not wait out the time limit.
        if (!m_bus) {
            std::fprintf(stderr, "bluetooth: system bus unreachable: %s\n", error ? error->message : "?");
            g_clear_error(&error);
            run_held_requests();
            return;
        }
        g_dbus_connection_set_exit_on_close(m_bus, FALSE);

        // The object is exported before the name watch starts, hence before any RegisterProfile
        // can tell BlueZ to call it. The registration keeps its own reference to the interface
        // description, so `node` can be released straight away.
        GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(PROFILE_XML, nullptr);
        static GDBusInterfaceVTable const vtable { &BluezService::profile_call, nullptr, nullptr, {} };
        g_dbus_connection_register_object(m_bus, PROFILE_PATH, node->interfaces[0], &vtable, this, nullptr, &error);
        g_dbus_node_info_unref(node);
        if (error) {
            std::fprintf(stderr, "bluetooth: profile object: %s\n", error->message);
            g_clear_error(&error);
        }

        // Captures nothing, so it converts to the plain C callback GDBus expects; the service
        // travels as the user data.
        auto on_signal
            = [](GDBusConnection*, gchar const*, gchar const*, gchar const*, gchar const* signal, GVariant* parameters,
                  gpointer self) { static_cast<BluezService*>(self)->bluez_signal(signal, parameters); };
        // No member name is given, so both the appearance and the removal of objects are
        // delivered. PropertiesChanged is subscribed separately because it belongs to another
        // interface.
        g_dbus_connection_signal_subscribe(m_bus, BLUEZ, "org.freedesktop.DBus.ObjectManager", nullptr, nullptr,
            nullptr, G_DBUS_SIGNAL_FLAGS_NONE, on_signal, this, nullptr);
        g_dbus_connection_signal_subscribe(m_bus, BLUEZ, "org.freedesktop.DBus.Properties", "PropertiesChanged",
            nullptr, nullptr, G_DBUS_SIGNAL_FLAGS_NONE, on_signal, this, nullptr);

        // Set up last, because its first answer releases the held requests. One of the two
        // handlers is called even if nothing changes, so m_known becomes true whether or not BlueZ
        // is running.
        g_bus_watch_name_on_connection(
            m_bus, BLUEZ, G_BUS_NAME_WATCHER_FLAGS_NONE,
            [](GDBusConnection*, gchar const*, gchar const* owner, gpointer self) {
                static_cast<BluezService*>(self)->bluez_appeared(owner);
            },
            [](GDBusConnection*, gchar const*, gpointer self) { static_cast<BluezService*>(self)->bluez_vanished(); },
            this, nullptr);
    }

    void bluez_appeared(char const* owner)
    {
        // The owner is set before the held requests run, since with_adapters() takes an empty one
        // to mean the service is down. A new BlueZ process knows nothing of an earlier
        // registration, so that flag is reset too.
        m_owner = owner ? owner : "";
        m_profile_registered = false;
        refresh();
        run_held_requests();
    }

    void bluez_vanished()
    {
        // At start-up without BlueZ, m_owner is still empty here, so the held requests fail at
        // once as service down. On a later disappearance there are none left to run.
        run_held_requests();
        m_owner.clear();
        m_profile_registered = false;
        // A hand-over can no longer come from the process that left, so the waiting caller is
        // released now and not after its time-out.
        if (m_pending) {
            m_pending->outcome->settle(failure(BLUETOOTH_SERVICE_DOWN));
            m_pending.reset();
        }
        publish({}, {});
    }

    // Requests made before the bus said whether BlueZ runs (a connection
    // at start-up) wait for that answer.
    void when_known(std::function<void()> request)
    {
        if (m_known)
            request();
        else
            m_held.push_back(std::move(request));
    }

    void run_held_requests()
    {
        // Set first, so that when_known() runs requests directly from now on; it never goes back
        // to false. The list is moved to a local so that the loop does not walk a vector that a
        // request could change.
        m_known = true;
        auto held = std::move(m_held);
        m_held.clear();
        for (auto& request : held)
            request();
    }

    void bluez_signal(char const* signal, GVariant* parameters)
    {
        // Property changes are filtered, because BlueZ also reports values the view does not show.
        // Other signals reaching this point announce objects added or removed and lead straight to
        // a refresh.
        if (std::string_view(signal) == "PropertiesChanged") {
            char const* interface = nullptr;
            GVariant* changed = nullptr;
            g_variant_get(parameters, "(&s@a{sv}@as)", &interface, &changed, nullptr);
            bool relevant = false;
            if (std::string_view(interface) == DEVICE_INTERFACE || std::string_view(interface) == ADAPTER_INTERFACE) {
                // Keep this list in step with what refresh() publishes: a property used there but
                // absent here would not bring the view up to date when it changes.
                for (char const* key : { "Paired", "UUIDs", "Alias", "Powered", "Address" }) {
                    if (GVariant* value = g_variant_lookup_value(changed, key, nullptr)) {
                        relevant = true;
                        g_variant_unref(value);
                    }
                }
            }
            g_variant_unref(changed);
            if (!relevant)
                return;
        }
        schedule_refresh();
    }

    void schedule_refresh()
    {
        // The first signal of a burst starts the delay and later ones do not extend it. Signals at
        // 0, 40 and 120 ms give one read at 150 ms; one at 160 ms starts another, due at 310 ms.
        if (m_refresh_scheduled)
            return;
        m_refresh_scheduled = true;
        GSource* timer = g_timeout_source_new(REFRESH_DELAY_MS);
        g_source_set_callback(
            timer,
            [](gpointer self) -> gboolean {
                auto* service = static_cast<BluezService*>(self);
                // Cleared before the read starts, so a change that arrives while the reply is
                // under way schedules a new read and is not lost.
                service->m_refresh_scheduled = false;
                service->refresh();
                return G_SOURCE_REMOVE;
            },
            this, nullptr);
        // Attached to the private context by hand, since g_timeout_add() would use the global one.
        // The context then holds its own reference.
        g_source_attach(timer, m_context);
        g_source_unref(timer);
    }

    void refresh()
    {
        if (m_owner.empty())
            return;
        call_bluez(m_bus, "/", "org.freedesktop.DBus.ObjectManager", "GetManagedObjects", nullptr,
            G_VARIANT_TYPE("(a{oa{sa{sv}}})"), CALL_TIMEOUT_MS, [this](GVariant* reply, GError* error) {
                // A failed read leaves the last published view as it was.
                if (!reply) {
                    std::fprintf(stderr, "bluetooth: reading the devices failed: %s\n", error ? error->message : "?");
                    return;
                }
                Snapshot snapshot = parse_objects(reply);
                std::vector<BluetoothDevice> devices;
                for (auto const& d : snapshot.devices)
                    if (d.paired && d.serial_port)
                        devices.push_back({ upper(d.address), d.alias });
                BluetoothStatus status;
                status.service_running = true;
                status.adapter_present = !snapshot.adapters.empty();
                // One powered adapter is enough for the overall status, while start_connect()
                // looks at the adapter the device belongs to.
                status.adapter_powered = std::any_of(
                    snapshot.adapters.begin(), snapshot.adapters.end(), [](auto const& a) { return a.second; });
                publish(std::move(devices), status);
            });
    }

    // Stores the new view and tells the listener when it differs.
    void publish(std::vector<BluetoothDevice> devices, BluetoothStatus status)
    {
        // Copied under the lock and called after it is released: a listener that reads status() or
        // paired_serial_devices() would otherwise deadlock on m_mutex.
        std::function<void()> listener;
        {
            std::lock_guard lock(m_mutex);
            // m_published makes the first view count as a change even when it equals the empty
            // defaults, so the listener learns that there is no Bluetooth. The comparison follows
            // list order, and settings_available is left out because status() fills it in itself.
            bool const same = m_published && devices.size() == m_devices.size()
                && std::equal(devices.begin(), devices.end(), m_devices.begin(),
                    [](auto const& a, auto const& b) { return a.address == b.address && a.alias == b.alias; })
                && status.service_running == m_status.service_running
                && status.adapter_present == m_status.adapter_present
                && status.adapter_powered == m_status.adapter_powered;
            m_published = true;
            m_devices = std::move(devices);
            m_status = status;
            if (same)
                return;
            listener = m_listener;
        }
        if (listener)
            listener();
    }

    // ---- connecting --------------------------------------------------------------

    // Reads BlueZ's objects and hands them to `next` when there is at least
    // one adapter; a failure before that settles `outcome` with its text.
    template<typename T, typename Next>
    void with_adapters(std::shared_ptr<Outcome<T>> const& outcome, Next next)
    {
        if (!m_bus || m_owner.empty()) {
            outcome->settle(failure(BLUETOOTH_SERVICE_DOWN));
            return;
        }
        // Reads the objects anew instead of using the published view, which may lag by the refresh
        // delay and carries no object paths. The snapshot exists only while `next` runs, so
        // anything needed later must be copied.
        call_bluez(m_bus, "/", "org.freedesktop.DBus.ObjectManager", "GetManagedObjects", nullptr,
            G_VARIANT_TYPE("(a{oa{sa{sv}}})"), CALL_TIMEOUT_MS, [outcome, next](GVariant* reply, GError* error) {
                if (!reply) {
                    outcome->settle(failure(call_failure(error)));
                    return;
                }
                Snapshot snapshot = parse_objects(reply);
                if (snapshot.adapters.empty()) {
                    outcome->settle(failure(BLUETOOTH_NO_ADAPTER));
                    return;
                }
                next(snapshot);
            });
    }

    void start_connect(std::shared_ptr<Outcome<Result<Handover>>> outcome, std::string address)
    {
        // Each step either settles the outcome with its reason or starts the next one, so the
        // caller gets an answer wherever the chain stops.
        with_adapters(outcome, [this, outcome, address](Snapshot const& snapshot) {
            auto const* device = snapshot.paired_serial(address);
            if (!device) {
                outcome->settle(failure(BLUETOOTH_UNKNOWN_DEVICE + address));
                return;
            }
            // The device's own adapter decides: if it is off, the request fails even when a second
            // adapter is on. Only when that adapter is not in the snapshot does any powered one
            // do.
            auto adapter = snapshot.adapters.find(device->adapter);
            bool const powered = adapter != snapshot.adapters.end()
                ? adapter->second
                : std::any_of(
                    snapshot.adapters.begin(), snapshot.adapters.end(), [](auto const& a) { return a.second; });
            if (!powered) {
                outcome->settle(failure(BLUETOOTH_ADAPTER_OFF));
                return;
            }
            // The path is copied into the lambda because `device` points into the snapshot, which
            // is gone by the time BlueZ answers the registration.
            with_profile(outcome, [this, outcome, path = device->path] { connect_profile(outcome, path); });
        });
    }

    // Registers the client profile once for each run of BlueZ, then goes on.
    void with_profile(std::shared_ptr<Outcome<Result<Handover>>> outcome, std::function<void()> next)
    {
        if (m_profile_registered) {
            next();
            return;
        }
        GVariantBuilder options;
        g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
        g_variant_builder_add(&options, "{sv}", "Name", g_variant_new_string("Corvel Stelo"));
        g_variant_builder_add(&options, "{sv}", "Role", g_variant_new_string("client"));
        g_variant_builder_add(&options, "{sv}", "AutoConnect", g_variant_new_boolean(FALSE));
        call_bluez(m_bus, "/org/bluez", "org.bluez.ProfileManager1", "RegisterProfile",
            g_variant_new("(osa{sv})", PROFILE_PATH, SERIAL_PORT_PROFILE_UUID, &options), nullptr, CALL_TIMEOUT_MS,
            [this, outcome, next = std::move(next)](GVariant* reply, GError* error) {
                // "Already exists" counts as success. Two requests that overlap can both find the
                // flag false and both register; the second then gets this error although the
                // profile is in place.
                bool already = false;
                if (!reply && g_dbus_error_is_remote_error(error)) {
                    gchar* name = g_dbus_error_get_remote_error(error);
                    already = name && std::string_view(name) == "org.bluez.Error.AlreadyExists";
                    g_free(name);
                }
                if (!reply && !already) {
                    outcome->settle(failure(call_failure(error)));
                    return;
                }
                m_profile_registered = true;
                next();
            });
    }

    void connect_profile(std::shared_ptr<Outcome<Result<Handover>>> outcome, std::string device_path)
    {
        if (outcome->settled())
            return; // the caller gave up meanwhile
        // Only one connection is pending at a time and the newest wins; the replaced caller is
        // told at once.
        if (m_pending)
            m_pending->outcome->settle(failure(BLUETOOTH_FAILED + std::string("remplacée par une autre demande")));
        // Recorded before the call goes out, because NewConnection may arrive before
        // ConnectProfile's reply and is refused unless it matches this device.
        m_pending = PendingConnect { outcome, device_path };
        call_bluez(m_bus, device_path.c_str(), DEVICE_INTERFACE, "ConnectProfile",
            g_variant_new("(s)", SERIAL_PORT_PROFILE_UUID), nullptr, CONNECT_TIMEOUT_MS,
            [this, outcome](GVariant* reply, GError* error) {
                if (!reply) {
                    outcome->settle(failure(call_failure(error)));
                    // A later request may have taken the slot meanwhile, so it is cleared only if
                    // it is still this one's.
                    if (m_pending && m_pending->outcome == outcome)
                        m_pending.reset();
                    return;
                }
                // The usual case: the socket came through NewConnection before this reply.
                if (outcome->settled())
                    return;
                // Connected, yet the socket has not come: give it a moment.
                GSource* timer = g_timeout_source_new(SOCKET_WAIT_MS);
                // The timer needs its own reference to the outcome, on the heap because the C
                // callback takes a raw pointer; the destroy function frees it once the timer is
                // done. If the socket comes in time, the timer's failure is ignored by settle().
                auto* held = new std::shared_ptr<Outcome<Result<Handover>>>(outcome);
                g_source_set_callback(
                    timer,
                    [](gpointer data) -> gboolean {
                        (*static_cast<std::shared_ptr<Outcome<Result<Handover>>>*>(data))
                            ->settle(failure(BLUETOOTH_FAILED + std::string("BlueZ n'a pas remis la liaison")));
                        return G_SOURCE_REMOVE;
                    },
                    held, [](gpointer data) { delete static_cast<std::shared_ptr<Outcome<Result<Handover>>>*>(data); });
                g_source_attach(timer, m_context);
                g_source_unref(timer);
            });
    }

    // ---- the profile object BlueZ calls --------------------------------------------

    // A refused NewConnection still carries a descriptor: ours to close.
    static void close_handed_descriptor(GVariant* parameters, GDBusMethodInvocation* invocation)
    {
        if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(oha{sv})")))
            return;
        gint32 handle = -1;
        g_variant_get(parameters, "(&oh@a{sv})", nullptr, &handle, nullptr);
        GUnixFDList* fds = g_dbus_message_get_unix_fd_list(g_dbus_method_invocation_get_message(invocation));
        if (fds && handle >= 0 && handle < g_unix_fd_list_get_length(fds)) {
            int const fd = g_unix_fd_list_get(fds, handle, nullptr);
            if (fd >= 0)
                ::close(fd);
        }
    }

    static void profile_call(GDBusConnection*, gchar const* sender, gchar const*, gchar const*, gchar const* method,
        GVariant* parameters, GDBusMethodInvocation* invocation, gpointer self)
    {
        // A missing sender becomes an empty string, which cannot match: profile_method() also
        // refuses when m_owner is empty.
        static_cast<BluezService*>(self)->profile_method(sender ? sender : "", method, parameters, invocation);
    }

    void profile_method(
        std::string const& sender, std::string_view method, GVariant* parameters, GDBusMethodInvocation* invocation)
    {
        // Only BlueZ may hand over, end or release the profile's links: any
        // other program on the bus could otherwise cut the antenna off.
        if (m_owner.empty() || sender != m_owner) {
            char const* const refusal = "Appel refusé : il ne vient pas du service Bluetooth";
            std::fprintf(stderr, "bluetooth: %s (%s from %s)\n", refusal, std::string(method).c_str(), sender.c_str());
            if (method == "NewConnection")
                close_handed_descriptor(parameters, invocation);
            // Answering consumes the invocation, so the descriptor is dealt with before this and
            // nothing may use the invocation afterwards.
            g_dbus_method_invocation_return_dbus_error(invocation, "org.bluez.Error.Rejected", refusal);
            return;
        }
        if (method == "RequestDisconnection") {
            // The link is ours to end: the session's reader then reports it lost.
            char const* device = nullptr;
            g_variant_get(parameters, "(&o)", &device);
            auto held = m_links.find(device);
            // An entry may outlive its link, so lock() can give null. BlueZ gets a normal reply in
            // either case, even for a device with no entry.
            if (held != m_links.end()) {
                if (auto link = held->second.lock())
                    link->shut_down();
                m_links.erase(held);
            }
            g_dbus_method_invocation_return_value(invocation, nullptr);
            return;
        }
        // After Release the profile is no longer registered, so the next connection registers it
        // again.
        if (method != "NewConnection") {
            if (method == "Release")
                m_profile_registered = false;
            g_dbus_method_invocation_return_value(invocation, nullptr);
            return;
        }
        char const* device = nullptr;
        gint32 handle = -1;
        g_variant_get(parameters, "(&oh@a{sv})", &device, &handle, nullptr);
        int fd = -1;
        GUnixFDList* fds = g_dbus_message_get_unix_fd_list(g_dbus_method_invocation_get_message(invocation));
        // `handle` is not a descriptor but an index into the list sent with the message, so it is
        // checked against the list's length before use.
        if (fds && handle >= 0 && handle < g_unix_fd_list_get_length(fds))
            fd = g_unix_fd_list_get(fds, handle, nullptr); // a copy of our own, close-on-exec

        // Only for the device being connected.
        char const* refusal = nullptr;
        if (!m_pending || m_pending->device_path != device)
            refusal = "Liaison refusée : aucune connexion demandée pour cet appareil";
        else if (fd < 0)
            refusal = "Liaison refusée : aucun descripteur reçu";
        if (refusal) {
            std::fprintf(stderr, "bluetooth: %s (from %s for %s)\n", refusal, sender.c_str(), device);
            if (fd >= 0)
                ::close(fd);
            g_dbus_method_invocation_return_dbus_error(invocation, "org.bluez.Error.Rejected", refusal);
            return;
        }
        int const flags = ::fcntl(fd, F_GETFL);
        ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
        // The slot is emptied as the outcome is taken, so a second NewConnection for the same
        // device is refused unless another connection has been asked for.
        auto outcome = std::move(m_pending->outcome);
        m_pending.reset();
        auto link = std::make_shared<SocketLink>(fd);
        // Stored before the outcome is settled, so a disconnection request finds the link as soon
        // as the caller can use it. It replaces an earlier entry for the same device.
        m_links[device] = link;
        // Ownership of the descriptor passes to the outcome here; if the caller has already given
        // up, settle() closes it.
        outcome->settle(Handover { fd, link });
        g_dbus_method_invocation_return_value(invocation, nullptr);
    }

    // ---- the adapter's power ---------------------------------------------------------

    void start_power_on(std::shared_ptr<Outcome<Status>> outcome)
    {
        with_adapters(outcome, [this, outcome](Snapshot const& snapshot) {
            // with_adapters() guarantees at least one adapter. The map is sorted by path, so with
            // several it is the first in that order, for example one ending in "hci0" before
            // "hci1".
            std::string const path = snapshot.adapters.begin()->first;
            call_bluez(m_bus, path.c_str(), "org.freedesktop.DBus.Properties", "Set",
                g_variant_new("(ssv)", ADAPTER_INTERFACE, "Powered", g_variant_new_boolean(TRUE)), nullptr,
                POWER_TIMEOUT_MS, [outcome](GVariant* reply, GError* error) {
                    // Only the caller is answered here; the cached status follows when BlueZ
                    // signals the change of "Powered".
                    if (reply) {
                        outcome->settle({});
                        return;
                    }
                    // rfkill and the like: BlueZ's reason is the useful part.
                    std::string text = call_failure(error);
                    // "Adapter off" would be a useless answer to a request to switch it on, so
                    // that one text is replaced.
                    outcome->settle(failure(text == BLUETOOTH_ADAPTER_OFF
                            ? std::string(BLUETOOTH_FAILED) + "adaptateur indisponible"
                            : text));
                });
        });
    }

    GMainContext* m_context = nullptr;
    GMainLoop* m_loop = nullptr;
    std::thread m_thread;

    // Held only for short copies and swaps, never during a bus call or while the listener runs.
    std::mutex m_mutex; // guards the view and the listener
    std::vector<BluetoothDevice> m_devices;
    BluetoothStatus m_status;
    bool m_published = false;
    std::function<void()> m_listener;

    // The bus thread's own.
    GDBusConnection* m_bus = nullptr;
    std::string m_owner; // BlueZ's unique name, empty while it is not running
    bool m_profile_registered = false;
    bool m_refresh_scheduled = false;
    bool m_known = false; // whether BlueZ runs is known
    // Filled only until m_known is set, then emptied once by run_held_requests().
    std::vector<std::function<void()>> m_held;
    std::optional<PendingConnect> m_pending;
    // Weak references, so an entry does not keep a finished session's link alive.
    std::map<std::string, std::weak_ptr<SocketLink>> m_links; // by device path
};

}

BluetoothService& system_bluetooth()
{
    // Lives as long as the process: its thread and callbacks refer to it.
    static BluezService* service = new BluezService();
    return *service;
}

}
