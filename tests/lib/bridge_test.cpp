/*
 * Checks how a message posted by the page becomes a command call and one reply. parse_invocation
 * turns text into a name and arguments or an error; dispatch looks the name up in a table, decodes
 * the declared arguments and runs the body; handle_page_message joins these steps and answers the
 * page; dispatch_to can also hand bodies to queues or threads. Small tables with bodies that echo
 * or wait serve most tests, while two read the program's real table. The globals outlive a test,
 * so tests reset the ones they check before dispatching.
 */
#include <condition_variable>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "app/command_table.h"

namespace {

using app::json;

// Records what reached it, so a test can tell that a refused call ran no
// body and emitted nothing.
struct Recorder final : app::EventSink {
    std::vector<std::string> events;
    void emit(std::string_view event, json const&) override { events.emplace_back(event); }
};

// Counts calls of echo_body across tests, so a test sets it to 0 before the dispatch it checks.
int g_body_runs = 0;

// Returns its arguments unchanged, so the reply shows what the decoder passed on: undeclared
// members are gone and an absent optional one is null. Some tests run it with a handle that has no
// event sink, so emit must accept that.
app::CommandResult echo_body(json const& args, app::AppHandle const& app)
{
    ++g_body_runs;
    app.emit("echo", args);
    return args;
}

// Both arguments are required. UInt32 takes whole numbers from 0 to 4294967295, so 4294967296, -1
// and 9600.5 are refused, and so is the text "9600".
constexpr app::ArgSpec CONNECT_ARGS[] = { { "portName", app::ArgType::String }, { "baudRate", app::ArgType::UInt32 } };
constexpr app::ArgSpec GGA_ARGS[] = { { "line", app::ArgType::OptionalString } };
constexpr app::ArgSpec SETTINGS_ARGS[] = { { "settings", app::ArgType::Object } };

// The entries name no thread, so they get the default of CommandSpec. "none" declares no
// arguments, and its body receives an empty object even when the message carries null.
constexpr app::CommandSpec TABLE[] = {
    { "connect", CONNECT_ARGS, echo_body },
    { "gga", GGA_ARGS, echo_body },
    { "settings", SETTINGS_ARGS, echo_body },
    { "none", {}, echo_body },
};

// Exactly one of expected_value and expected_error is set in each row, and expected_error picks
// the branch the test takes.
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
        // Two layers: the outer value tells whether the name is in the table, the inner one
        // whether the call succeeded. A refused argument is still a handled call, so the outer
        // value must be there.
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
    // Lookup is exact: a missing letter, other case, a trailing space and an empty name all fail
    // to match.
    for (auto name : { "conect", "CONNECT", "connect ", "" })
        EXPECT_FALSE(app::dispatch(TABLE, name, json::object(), handle).has_value()) << name;
    EXPECT_EQ(g_body_runs, 0);
}

TEST(Bridge, ThrowingBodyBecomesFailureText)
{
    // The exception must not leave dispatch. Its text is put after the command's name, so "boom"
    // throwing "bad" gives "boom: bad".
    static constexpr app::CommandSpec throwing[] = {
        { "boom", {},
            [](json const&, app::AppHandle const&) -> app::CommandResult { throw std::runtime_error("bad"); } },
    };
    app::AppHandle handle(nullptr, std::make_shared<app::StateRegistry>());
    auto reply = app::dispatch(throwing, "boom", json::object(), handle);
    ASSERT_TRUE(reply && !reply->has_value());
    EXPECT_EQ(reply->error(), "boom: bad");
}

TEST(Bridge, ReadsTheInvocationForm)
{
    char const* const TOO_DEEP = "bridge: message trop imbriqué (plus de 64 niveaux)";
    // The object around the arrays is a level too. With the 64 levels named in the error text, 63
    // arrays make 64 and are read, while 64 arrays make 65 and are refused.
    auto const nested = [](std::size_t levels) {
        return R"({"cmd":"x","args":)" + std::string(levels, '[') + std::string(levels, ']') + "}";
    };
    struct Form {
        char const* name;
        std::string text;
        char const* error; // nullptr when the message is read
    };
    Form const forms[] = {
        { "command and arguments", R"({"cmd":"connect","args":{"portName":"p"}})", nullptr },
        { "no arguments", R"({"cmd":"connect"})", nullptr }, { "not JSON", "connect", "bridge: malformed invocation" },
        { "not an object", R"(["connect"])", "bridge: malformed invocation" },
        { "name not a string", R"({"cmd":5})", "bridge: malformed invocation" },
        { "no name", R"({"args":{}})", "bridge: malformed invocation" },
        { "cut short", R"({"cmd":"connect","args":{)", "bridge: malformed invocation" },
        // Brackets inside strings are text, not nesting.
        { "brackets in a string", R"({"cmd":"send_line","args":{"line":")" + std::string(500, '[') + R"(\"["}})",
            nullptr },
        { "nesting at the bound", nested(app::MAX_NESTING_DEPTH - 1), nullptr },
        { "nesting past the bound", nested(app::MAX_NESTING_DEPTH), TOO_DEEP },
        // Copying or printing a value this deep would overflow the stack.
        { "deep nesting", nested(500'000), TOO_DEEP }, // still within the size limit
    };
    for (auto const& form : forms) {
        SCOPED_TRACE(form.name);
        auto const invocation = app::parse_invocation(form.text);
        if (form.error) {
            ASSERT_FALSE(invocation);
            EXPECT_EQ(invocation.error(), form.error);
        } else {
            ASSERT_TRUE(invocation) << invocation.error();
            auto const message = json::parse(form.text);
            EXPECT_EQ(invocation->name, message["cmd"].get<std::string>());
            EXPECT_EQ(invocation->args, message.value("args", json(nullptr)));
        }
    }
}

// What the page posts is untrusted: anything that is not one JSON object
// with a string "cmd", or that is too big or too deep to read safely, is
// refused with a text and never reaches a command.
TEST(Bridge, ReadsInvocationsAndRefusesEverythingElse)
{
    std::string const malformed = "bridge: malformed invocation";
    std::string const too_deep = "bridge: message trop imbriqué (plus de 64 niveaux)";
    // Half a million levels make 1,000,020 bytes: 18 before the brackets, a million brackets, the
    // 1 and the closing brace. The expected text shows that the depth check, not the size limit,
    // must refuse it.
    auto nested = [](std::size_t levels) {
        return R"({"cmd":"x","args":)" + std::string(levels, '[') + "1" + std::string(levels, ']') + "}";
    };
    struct Case {
        char const* name;
        // A std::string and not a plain pointer, because one case holds a NUL: its length of 12
        // counts the 11 characters of JSON and the NUL, which a pointer would cut off.
        std::string text;
        char const* command; // nullptr: refused with `error`
        char const* args;
        std::string error;
    };
    Case const cases[] = {
        { "call with arguments", R"({"cmd":"connect","args":{"baudRate":1}})", "connect", R"({"baudRate":1})", "" },
        { "call without arguments", R"({"cmd":"none"})", "none", "null", "" },
        { "unknown members ignored", R"({"cmd":"none","id":7})", "none", "null", "" },
        { "empty text", "", nullptr, nullptr, malformed },
        { "not JSON", "connect_serial", nullptr, nullptr, malformed },
        { "JSON string", R"("connect")", nullptr, nullptr, malformed },
        { "JSON array", R"(["connect",{}])", nullptr, nullptr, malformed },
        { "number as name", R"({"cmd":5})", nullptr, nullptr, malformed },
        { "no name", R"({"args":{}})", nullptr, nullptr, malformed },
        { "cut short", R"({"cmd":"x","args":{)", nullptr, nullptr, malformed },
        { "trailing text", R"({"cmd":"x"} {"cmd":"y"})", nullptr, nullptr, malformed },
        { "invalid UTF-8", "{\"cmd\":\"\xff\xfe\"}", nullptr, nullptr, malformed },
        { "NUL inside", std::string("{\"cmd\":\"x\"}\0", 12), nullptr, nullptr, malformed },
        { "deepest allowed", nested(app::MAX_NESTING_DEPTH - 1), "x", nullptr, "" },
        { "one level deeper", nested(app::MAX_NESTING_DEPTH), nullptr, nullptr, too_deep },
        { "half a million levels", nested(500'000), nullptr, nullptr, too_deep },
        { "a million unclosed levels", R"({"cmd":"x","args":)" + std::string(1'000'000, '{'), nullptr, nullptr,
            too_deep },
        { "brackets inside strings do not count", R"({"cmd":"x","args":")" + std::string(500, '[') + R"("})", "x",
            nullptr, "" },
        { "nor after an escaped quote", R"({"cmd":"x","args":"\"\\)" + std::string(500, '{') + R"("})", "x", nullptr,
            "" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        auto invocation = app::parse_invocation(c.text);
        if (!c.command) {
            ASSERT_FALSE(invocation);
            EXPECT_EQ(invocation.error(), c.error);
            continue;
        }
        ASSERT_TRUE(invocation) << invocation.error();
        EXPECT_EQ(invocation->name, c.command);
        // Rows with a null pointer here check only that the call is read and has the right name.
        // The row without arguments differs: its text "null" demands a JSON null.
        if (c.args) {
            EXPECT_EQ(invocation->args, json::parse(c.args));
        }
    }
}

// The whole way of one message through the host's end, as the page sees
// it: the reply text for every kind of message, the handshake that lets
// events flow, and no body run for anything refused.
TEST(Bridge, AnswersEachPageMessageWithOneReply)
{
    auto recorder = std::make_shared<Recorder>();
    app::AppHandle const handle(recorder, std::make_shared<app::StateRegistry>());
    // Returns false for an unknown name without calling reply, and leaves that answer to
    // handle_page_message; answering here as well would make two replies. A known name is answered
    // before true is returned.
    app::Dispatcher const dispatcher = [&](std::string_view name, json const& args, app::ReplySink reply) {
        auto result = app::dispatch(TABLE, name, args, handle);
        if (!result)
            return false;
        reply(std::move(*result));
        return true;
    };
    struct Case {
        char const* name;
        std::string text;
        std::string reply;
        // True only for "__bridge_ready". That name is not in TABLE, so its answer has to come
        // from handle_page_message itself, which also calls the ready callback.
        bool ready;
    };
    Case const cases[] = {
        { "call", R"({"cmd":"gga","args":{"line":"caf\u00e9"}})", R"({"ok":true,"value":{"line":"caf\u00e9"}})",
            false },
        { "handshake", R"({"cmd":"__bridge_ready","args":{}})", R"({"ok":true,"value":null})", true },
        { "unknown command", R"({"cmd":"format_disk"})",
            R"({"error":"bridge: unknown command \"format_disk\"","ok":false})", false },
        { "bad argument", R"({"cmd":"connect","args":{"portName":1,"baudRate":1}})",
            R"({"error":"connect: expected a string for argument \"portName\"","ok":false})", false },
        { "not JSON", "{cmd:", R"({"error":"bridge: malformed invocation","ok":false})", false },
        { "no name", R"({"args":{}})", R"({"error":"bridge: malformed invocation","ok":false})", false },
        { "invalid UTF-8", "{\"cmd\":\"\xC0\xA0\"}", R"({"error":"bridge: malformed invocation","ok":false})", false },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        // A count, not a flag, so that a second answer to the same message fails just as a missing
        // one does.
        int replies = 0;
        bool ready = false;
        std::string text;
        app::handle_page_message(
            c.text, dispatcher, [&] { ready = true; },
            [&](app::CommandResult result) {
                ++replies;
                text = app::reply_text(result);
            });
        EXPECT_EQ(replies, 1);
        EXPECT_EQ(text, c.reply);
        EXPECT_EQ(ready, c.ready);
    }
    // The members come in name order, and the text is pure ASCII.
    // Without a dispatcher every call is an unknown command.
    std::string text;
    app::handle_page_message(
        R"({"cmd":"gga"})", nullptr, nullptr, [&](app::CommandResult result) { text = app::reply_text(result); });
    EXPECT_EQ(text, R"({"error":"bridge: unknown command \"gga\"","ok":false})");
}

TEST(Bridge, RefusesMessagesOverTheSizeLimitUnread)
{
    std::string const call = R"({"cmd":"send_line","args":{"line":")";
    // Fills the line up to the wanted total. call has 35 characters and the closing quote and
    // braces have 3, so a size of 100 gives 62 letters. A size below 38 would wrap around in the
    // unsigned subtraction.
    auto message_of = [&](std::size_t size) { return call + std::string(size - call.size() - 3, 'a') + R"("}})"; };

    auto const largest = app::parse_invocation(message_of(app::MAX_MESSAGE_BYTES));
    ASSERT_TRUE(largest) << largest.error();
    EXPECT_EQ(largest->args.at("line").get_ref<std::string const&>().size(), app::MAX_MESSAGE_BYTES - call.size() - 3);

    for (std::size_t size : { app::MAX_MESSAGE_BYTES + 1, std::size_t { 100 } << 20 }) {
        auto refused = app::parse_invocation(message_of(size));
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error(), "bridge: message trop volumineux (plus de 1 Mo)");
    }
}

TEST(Bridge, CommandTableHasTheTenNamesInOrder)
{
    std::vector<std::string> names;
    for (auto const& command : app::command_table())
        names.emplace_back(command.name);
    // The ten come first, in this order; the host's own additions follow them.
    ASSERT_GE(names.size(), 10u);
    // Drops the later entries so the comparison sees the first ten. The size check above must stay
    // ahead of it, as resize would pad a shorter list with empty names.
    names.resize(10);
    EXPECT_EQ(names,
        (std::vector<std::string> { "list_serial_ports", "connect_serial", "disconnect_serial", "send_line",
            "serial_status", "open_url", "ntrip_test", "ntrip_start", "ntrip_stop", "ntrip_set_gga" }));
}

}

namespace {

// A background body that waits until the test lets it go, so the test can
// see that the caller was not held meanwhile.
std::mutex g_gate_mutex;
// Waited on with g_gate_mutex, which guards g_gate and is also held while g_background_order is
// written.
std::condition_variable g_gate_open;
bool g_gate = false;
std::vector<std::string> g_background_order;

app::CommandResult gated_body(json const& args, app::AppHandle const&)
{
    std::unique_lock lock(g_gate_mutex);
    // The condition covers a gate that is already open when the body starts, and a wake-up without
    // cause. The lock stays held until the return, so bodies add their tags one at a time.
    g_gate_open.wait(lock, [] { return g_gate; });
    g_background_order.push_back(args.at("tag").get<std::string>());
    return json("ran");
}

constexpr app::ArgSpec TAG_ARGS[] = { { "tag", app::ArgType::String } };

constexpr app::CommandSpec MIXED[] = {
    { "quick", {}, echo_body },
    { "slow", TAG_ARGS, gated_body, app::RunsOn::Background },
};

TEST(Bridge, BackgroundCommandsReplyLaterInOrderWithoutHoldingTheCaller)
{
    app::AppHandle handle(nullptr, std::make_shared<app::StateRegistry>());
    app::CommandQueues background;
    std::mutex replies_mutex;
    std::condition_variable replied;
    std::vector<std::pair<std::string, app::CommandResult>> replies;
    auto sink_for = [&](std::string tag) {
        // tag is copied because it is a parameter of sink_for and is gone once that returns. The
        // mutex, condition and list are shared by reference, and the lock is needed because
        // replies come from more than one thread.
        return [&, tag](app::CommandResult result) {
            std::lock_guard lock(replies_mutex);
            replies.emplace_back(tag, std::move(result));
            replied.notify_all();
        };
    };
    // The gate must be shut before the first dispatch, or the slow body could finish at once and
    // the check on the single early reply would fail.
    g_gate = false;
    g_background_order.clear();

    ASSERT_TRUE(app::dispatch_to(MIXED, "slow", { { "tag", "first" } }, handle, background, sink_for("first")));
    // The wrong type is refused without running the body, but the refusal keeps its place in the
    // queue and arrives between the other two.
    ASSERT_TRUE(app::dispatch_to(MIXED, "slow", { { "tag", 7 } }, handle, background, sink_for("refused")));
    ASSERT_TRUE(app::dispatch_to(MIXED, "slow", { { "tag", "second" } }, handle, background, sink_for("second")));
    // While the slow ones wait, a window-thread command answers at once.
    ASSERT_TRUE(app::dispatch_to(MIXED, "quick", json::object(), handle, background, sink_for("quick")));
    // A name outside the table gets no reply through the sink, which is why four replies are
    // awaited below after five calls.
    EXPECT_FALSE(app::dispatch_to(MIXED, "absent", json::object(), handle, background, sink_for("absent")));
    {
        std::lock_guard lock(replies_mutex);
        // The refused call has not answered either: its reply waits behind the first body.
        ASSERT_EQ(replies.size(), 1u);
        EXPECT_EQ(replies[0].first, "quick");
    }

    {
        // Set under the mutex so that a body cannot test the flag, miss the change and then sleep
        // through the notification.
        std::lock_guard lock(g_gate_mutex);
        g_gate = true;
    }
    g_gate_open.notify_all();
    std::unique_lock lock(replies_mutex);
    // The wait releases the lock, which lets the sinks append. After ten seconds a stuck queue
    // fails the test instead of holding it.
    ASSERT_TRUE(replied.wait_for(lock, std::chrono::seconds(10), [&] { return replies.size() == 4; }));
    EXPECT_EQ(replies[1].first, "first");
    EXPECT_EQ(replies[2].first, "refused");
    ASSERT_FALSE(replies[2].second);
    EXPECT_EQ(replies[2].second.error(), "slow: expected a string for argument \"tag\"");
    EXPECT_EQ(replies[3].first, "second");
    // Two tags for three queued calls: the refused one never reached gated_body.
    EXPECT_EQ(g_background_order, (std::vector<std::string> { "first", "second" }));
}

// A command on a thread of its own, or on the disk's queue, answers while
// the services' queue is held up (a Bluetooth connect, a keyring prompt).
TEST(Bridge, OwnThreadAndDiskCommandsDoNotWaitBehindTheServicesQueue)
{
    // Both ways of running must pass the same check, so the table is built anew in each round with
    // that value.
    for (auto const runs_on : { app::RunsOn::OwnThread, app::RunsOn::Files }) {
        app::CommandSpec const table[] = {
            { "slow", TAG_ARGS, gated_body, app::RunsOn::Background },
            { "network", {}, echo_body, runs_on },
        };
        app::AppHandle handle(nullptr, std::make_shared<app::StateRegistry>());
        app::CommandQueues background;
        g_gate = false;
        g_background_order.clear();
        std::mutex mutex;
        std::condition_variable replied;
        std::vector<std::string> order;
        auto sink_for = [&](std::string tag) {
            return [&, tag](app::CommandResult) {
                std::lock_guard lock(mutex);
                order.push_back(tag);
                replied.notify_all();
            };
        };
        ASSERT_TRUE(app::dispatch_to(table, "slow", { { "tag", "held" } }, handle, background, sink_for("slow")));
        ASSERT_TRUE(app::dispatch_to(table, "network", json::object(), handle, background, sink_for("network")));
        {
            std::unique_lock lock(mutex);
            // The gate is still shut, so the one reply has to be the network command's. If it
            // shared the queue with "slow", this wait would run out after ten seconds.
            ASSERT_TRUE(replied.wait_for(lock, std::chrono::seconds(10), [&] { return order.size() == 1; }));
            EXPECT_EQ(order[0], "network");
        }
        {
            std::lock_guard lock(g_gate_mutex);
            g_gate = true;
        }
        g_gate_open.notify_all();
        std::unique_lock lock(mutex);
        // Waits for the slow reply before the round ends: its sink refers to this round's mutex,
        // condition and list, and the next round shuts the gate again.
        ASSERT_TRUE(replied.wait_for(lock, std::chrono::seconds(10), [&] { return order.size() == 2; }));
    }
}

TEST(Bridge, CommandsThatWaitOnServicesOrTheDiskRunOffTheWindowThread)
{
    // Goes over the real table by name prefix, so a command added later under one of these
    // prefixes is held to the same rule.
    for (auto const& command : app::command_table()) {
        if (command.name.starts_with("credential_") || command.name == "connect_serial")
            EXPECT_EQ(command.runs_on, app::RunsOn::Background) << command.name;
        // The export opens the save dialog, which belongs to the window's
        // thread, and leaves the disk to a thread of its own.
        if (command.name.starts_with("preferences_")
            || (command.name.starts_with("recording_") && command.name != "recording_status"
                && command.name != "recording_auto" && command.name != "recording_export"))
            EXPECT_EQ(command.runs_on, app::RunsOn::Files) << command.name;
    }
}

}
