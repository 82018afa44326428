#include <gtest/gtest.h>

#include "lib/bridge.h"

namespace {

using app::json;

// Records what reached it, so a test can tell that a refused call ran no
// body and emitted nothing.
struct Recorder final : app::EventSink {
    std::vector<std::string> events;
    void emit(std::string_view event, json const&) override { events.emplace_back(event); }
};

int g_body_runs = 0;

app::CommandResult echo_body(json const& args, app::AppHandle const& app)
{
    ++g_body_runs;
    app.emit("echo", args);
    return args;
}

constexpr app::ArgSpec CONNECT_ARGS[] = { { "portName", app::ArgType::String }, { "baudRate", app::ArgType::UInt32 } };
constexpr app::ArgSpec GGA_ARGS[] = { { "line", app::ArgType::OptionalString } };
constexpr app::ArgSpec SETTINGS_ARGS[] = { { "settings", app::ArgType::Object } };

constexpr app::CommandSpec TABLE[] = {
    { "connect", CONNECT_ARGS, echo_body },
    { "gga", GGA_ARGS, echo_body },
    { "settings", SETTINGS_ARGS, echo_body },
    { "none", {}, echo_body },
};

struct Case {
    char const* name;
    char const* command;
    char const* args;
    char const* expected_value; // JSON of the reply on success
    char const* expected_error; // nullptr when the call must succeed
};

Case const CASES[] = {
    { "valid connect", "connect", R"({"portName":"/dev/ttyUSB0","baudRate":115200})",
        R"({"baudRate":115200,"portName":"/dev/ttyUSB0"})", nullptr },
    { "largest baud rate passes", "connect", R"({"portName":"p","baudRate":4294967295})",
        R"({"baudRate":4294967295,"portName":"p"})", nullptr },
    { "undeclared member ignored", "connect", R"({"portName":"p","baudRate":9600,"extra":[1,2]})",
        R"({"baudRate":9600,"portName":"p"})", nullptr },
    { "baud rate too large", "connect", R"({"portName":"p","baudRate":4294967296})", nullptr,
        "connect: integer out of range 0 to 4294967295 for argument \"baudRate\"" },
    { "missing baud rate", "connect", R"({"portName":"p"})", nullptr, "connect: missing argument \"baudRate\"" },
    { "baud rate as text", "connect", R"({"portName":"p","baudRate":"9600"})", nullptr,
        "connect: expected an integer for argument \"baudRate\"" },
    { "negative baud rate", "connect", R"({"portName":"p","baudRate":-1})", nullptr,
        "connect: integer out of range 0 to 4294967295 for argument \"baudRate\"" },
    { "fractional baud rate", "connect", R"({"portName":"p","baudRate":9600.5})", nullptr,
        "connect: expected an integer for argument \"baudRate\"" },
    { "port name as number", "connect", R"({"portName":3,"baudRate":9600})", nullptr,
        "connect: expected a string for argument \"portName\"" },
    { "optional line absent", "gga", R"({})", R"({"line":null})", nullptr },
    { "optional line null", "gga", R"({"line":null})", R"({"line":null})", nullptr },
    { "optional line text", "gga", R"({"line":"$GPGGA"})", R"({"line":"$GPGGA"})", nullptr },
    { "optional line number", "gga", R"({"line":5})", nullptr, "gga: expected a string or null for argument \"line\"" },
    { "settings object", "settings", R"({"settings":{"host":"x"}})", R"({"settings":{"host":"x"}})", nullptr },
    { "settings as array", "settings", R"({"settings":[]})", nullptr,
        "settings: expected an object for argument \"settings\"" },
    { "no arguments at all", "none", "null", "{}", nullptr },
    { "arguments not an object", "connect", "[1]", nullptr, "connect: arguments must be an object" },
};

TEST(Bridge, DecodesOrRefusesArguments)
{
    for (auto const& c : CASES) {
        SCOPED_TRACE(c.name);
        auto recorder = std::make_shared<Recorder>();
        app::AppHandle handle(recorder, std::make_shared<app::StateRegistry>());
        g_body_runs = 0;
        auto reply = app::dispatch(TABLE, c.command, json::parse(c.args), handle);
        ASSERT_TRUE(reply.has_value());
        if (c.expected_error) {
            ASSERT_FALSE(reply->has_value());
            EXPECT_EQ(reply->error(), c.expected_error);
            EXPECT_EQ(g_body_runs, 0);
            EXPECT_TRUE(recorder->events.empty());
        } else {
            ASSERT_TRUE(reply->has_value()) << reply->error();
            EXPECT_EQ(**reply, json::parse(c.expected_value));
            EXPECT_EQ(g_body_runs, 1);
        }
    }
}

TEST(Bridge, UnknownNameIsNotHandled)
{
    app::AppHandle handle(nullptr, std::make_shared<app::StateRegistry>());
    g_body_runs = 0;
    for (auto name : { "conect", "CONNECT", "connect ", "" })
        EXPECT_FALSE(app::dispatch(TABLE, name, json::object(), handle).has_value()) << name;
    EXPECT_EQ(g_body_runs, 0);
}

TEST(Bridge, ThrowingBodyBecomesFailureText)
{
    static constexpr app::CommandSpec throwing[] = {
        { "boom", {}, [](json const&, app::AppHandle const&) -> app::CommandResult { throw std::runtime_error("bad"); } },
    };
    app::AppHandle handle(nullptr, std::make_shared<app::StateRegistry>());
    auto reply = app::dispatch(throwing, "boom", json::object(), handle);
    ASSERT_TRUE(reply && !reply->has_value());
    EXPECT_EQ(reply->error(), "boom: bad");
}

TEST(Bridge, CommandTableHasTheTenNamesInOrder)
{
    std::vector<std::string> names;
    for (auto const& command : app::command_table())
        names.emplace_back(command.name);
    // The ten come first, in this order; the host's own additions follow them.
    ASSERT_GE(names.size(), 10u);
    names.resize(10);
    EXPECT_EQ(names, (std::vector<std::string> { "list_serial_ports", "connect_serial", "disconnect_serial",
                         "send_line", "serial_status", "open_url", "ntrip_test", "ntrip_start", "ntrip_stop",
                         "ntrip_set_gga" }));
}

}
