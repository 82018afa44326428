#pragma once

// What the recording and replay tests share: a host with its sessions and
// an event log, the recording tap of its serial session, its commands by
// name, and a fresh folder of its own for the recordings.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>

#include "app/command_table.h"
#include "app/sessions.h"
#include "lib/recording.h"
#include "lib/serial_session.h"
#include "serial_test_support.h"

namespace recording_test {

namespace fs = std::filesystem;
using app::json;

inline std::string read_file(fs::path const& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// The recording tap of the serial session in `registry`.
inline std::shared_ptr<app::RecordingTap> tap_of(app::StateRegistry const& registry)
{
    return registry.state<app::SerialSession>()->with([](app::SerialSession& s) { return s.recording; }).value();
}

// A folder under the temporary directory named after `prefix`, this
// process and a counter, emptied.
inline fs::path fresh_root(std::string const& prefix)
{
    static int count = 0;
    fs::path root
        = fs::temp_directory_path() / (prefix + "-" + std::to_string(::getpid()) + "-" + std::to_string(++count));
    fs::remove_all(root);
    return root;
}

// A fixture holding one host; the link is closed and the folder removed
// after each test.
class HostFixture : public ::testing::Test {
protected:
    void SetUp() override { app::register_sessions(*m_registry); }

    void TearDown() override
    {
        call("disconnect_serial");
        // Disconnecting only asks the recording to end; its files close on
        // the writer's time.
        tap()->stop();
        fs::remove_all(m_root);
    }

    std::shared_ptr<app::RecordingTap> tap() { return tap_of(*m_registry); }

    app::CommandResult call(std::string_view name, json args = json::object())
    {
        auto reply = app::dispatch(name, args, m_app);
        if (!reply)
            return app::failure("no such command");
        return *reply;
    }

    fs::path m_root;
    std::shared_ptr<serial_test::EventLog> m_log = std::make_shared<serial_test::EventLog>();
    std::shared_ptr<app::StateRegistry> m_registry = std::make_shared<app::StateRegistry>();
    app::AppHandle m_app { m_log, m_registry };
};

}
