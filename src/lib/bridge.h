#pragma once

#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "app_handle.h"
#include "background_queue.h"
#include "json_limits.h"
#include "result.h"

namespace app {

// The names both ends of the bridge know. The page posts its calls as text
// to the script message handler BRIDGE_HANDLER and awaits the reply; the
// host hands events to `window.<PAGE_BRIDGE>.deliver`. A page announces
// that it can take events with the call BRIDGE_READY.
inline constexpr std::string_view BRIDGE_HANDLER = "stelo";
inline constexpr std::string_view PAGE_BRIDGE = "__steloBridge";
inline constexpr std::string_view BRIDGE_READY = "__bridge_ready";

// One call from the page: {"cmd": name, "args": value}.
struct Invocation {
    std::string name;
    json args; // null when the message has none
};

// The page is untrusted input: a message longer than this, or nested deeper,
// is refused before it is read (a deep value would also exhaust the stack of
// whatever walks it afterwards, such as a copy or the writer).
constexpr std::size_t MAX_MESSAGE_BYTES = MAX_DOCUMENT_BYTES;
constexpr std::size_t MAX_NESTING_DEPTH = MAX_DOCUMENT_DEPTH;

// Reads one message of the page. Fails with the bridge's own refusal text
// when it is too long, nested too deep, not JSON, or not an object with a
// string "cmd".
Result<Invocation> parse_invocation(std::string_view text);

// The JSON type an argument must have before a command body may run.
enum class ArgType {
    String, // a JSON string
    UInt32, // a JSON integer from 0 to 4294967295
    Object, // a JSON object
    OptionalString, // a JSON string, null, or absent
    Boolean, // true or false
};

struct ArgSpec {
    std::string_view key;
    ArgType type;
};

// A command body sees only arguments that passed decoding: every declared
// key is present with its declared type (an absent optional becomes null),
// undeclared members are gone.
using CommandBody = CommandResult (*)(json const& args, AppHandle const& app);

// Where a command's body runs. The window's thread runs commands one at a
// time to completion; a body that may wait on another program for long
// (the desktop's secret store) runs on the background queue instead, and
// its reply follows when it is done.
enum class RunsOn {
    WindowThread,
    Background,
    // A thread of its own for each call: network work that may take seconds
    // and must not wait behind the secret store, nor hold it up.
    OwnThread,
    // The disk's queue (recordings, the preferences file): one at a time and
    // in order, like the background queue, but never behind a Bluetooth
    // connect or the secret store, and never holding them up.
    Files,
};

// The queues behind the window's thread: one for the desktop's services,
// one for the disk.
struct CommandQueues {
    BackgroundQueue services;
    BackgroundQueue files;
};

struct CommandSpec {
    std::string_view name;
    std::span<ArgSpec const> args;
    CommandBody body;
    RunsOn runs_on = RunsOn::WindowThread;
};

// Receives a command's result: on the calling thread for the window
// thread's commands, on the thread that ran it for the others.
using ReplySink = std::function<void(CommandResult)>;

// Checks `args` against the declared arguments. On success returns the
// decoded object, otherwise the bridge's own refusal text naming the
// command and the argument.
Result<json> decode_arguments(CommandSpec const& command, json const& args);

// The page's reply for one call: {"ok":true,"value":…} or
// {"ok":false,"error":"…"}, as pure-ASCII JSON.
std::string reply_text(CommandResult const& result);

// Runs a command by name and hands its result to `reply`, at once or later
// from another thread; false when no command of that name exists.
using Dispatcher = std::function<bool(std::string_view name, json const& args, ReplySink reply)>;

// The host's end of the bridge for one message of the page: refuses an
// unreadable message, answers the ready handshake after `on_ready` has run,
// and hands every other call to `dispatcher`, refusing a name it does not
// know. `reply` receives exactly one result.
void handle_page_message(
    std::string_view text, Dispatcher const& dispatcher, std::function<void()> const& on_ready, ReplySink reply);

// Finds `name` in `table`, decodes the arguments and runs the body.
// nullopt means no command of that name exists: the shell refuses the call
// with its own text and no host code runs. Exceptions thrown by a body end
// here as failure texts.
std::optional<CommandResult> dispatch(
    std::span<CommandSpec const> table, std::string_view name, json const& args, AppHandle const& app);

// Like `dispatch`, but each command runs where its entry says and hands its
// result to `reply`. False when no command of that name exists (nothing runs
// and `reply` is never called).
bool dispatch_to(std::span<CommandSpec const> table, std::string_view name, json const& args, AppHandle const& app,
    CommandQueues& queues, ReplySink reply);

}
