/*
 * Carries one text message of the page through to one command and its result. handle_page_message
 * parses the text, answers the ready handshake itself and passes other calls to its dispatcher.
 * dispatch and dispatch_to look the name up in a command table; the first runs the body on the
 * calling thread, the second where the entry says. Both go through run_command, which checks the
 * arguments before the body sees them and turns what the body throws into a failure. reply_text
 * then writes a result as JSON.
 */
#include "bridge.h"

#include <limits>
#include <system_error>
#include <thread>

namespace app {

namespace {

// Builds texts such as: open: missing argument "path".
std::string refusal(CommandSpec const& command, ArgSpec const& arg, std::string_view what)
{
    std::string text(command.name);
    text += ": ";
    text += what;
    text += " \"";
    text += arg.key;
    text += '"';
    return text;
}

// The JSON library stores a parsed non-negative integer as unsigned and a negative one as signed,
// while a value built from a C++ int is signed even when positive, hence both branches.
bool is_u32(json const& value)
{
    if (value.is_number_unsigned())
        return value.get<std::uint64_t>() <= std::numeric_limits<std::uint32_t>::max();
    if (value.is_number_integer())
        return value.get<std::int64_t>() >= 0 && value.get<std::int64_t>() <= std::numeric_limits<std::uint32_t>::max();
    return false;
}

}

Result<Invocation> parse_invocation(std::string_view text)
{
    if (text.size() > MAX_MESSAGE_BYTES)
        return failure("bridge: message trop volumineux (plus de " + std::to_string(MAX_MESSAGE_BYTES >> 20) + " Mo)");
    if (nested_deeper_than(text, MAX_NESTING_DEPTH))
        return failure("bridge: message trop imbriqué (plus de " + std::to_string(MAX_NESTING_DEPTH) + " niveaux)");
    // JSON text never holds a raw NUL, and the reader would take one for
    // the end of the text and ignore whatever follows it.
    if (text.find('\0') != std::string_view::npos)
        return failure("bridge: malformed invocation");
    // With exceptions off, invalid text yields a discarded value, which is not an object, so the
    // next check refuses both bad JSON and JSON of another kind.
    json message = json::parse(text, nullptr, false);
    if (!message.is_object())
        return failure("bridge: malformed invocation");
    auto const cmd = message.find("cmd");
    if (cmd == message.end() || !cmd->is_string())
        return failure("bridge: malformed invocation");
    Invocation invocation { cmd->get<std::string>(), json(nullptr) };
    if (auto const args = message.find("args"); args != message.end())
        invocation.args = std::move(*args);
    return invocation;
}

Result<json> decode_arguments(CommandSpec const& command, json const& args)
{
    json decoded = json::object();
    bool const have_object = args.is_object();
    // Null counts as an empty object: a command with no required argument accepts it, any other
    // fails below with "missing argument".
    if (!have_object && !args.is_null())
        return failure(std::string(command.name) + ": arguments must be an object");

    for (auto const& arg : command.args) {
        auto const it = have_object ? args.find(std::string(arg.key)) : args.end();
        bool const present = have_object && it != args.end();
        if (!present) {
            if (arg.type == ArgType::OptionalString) {
                decoded[std::string(arg.key)] = nullptr;
                continue;
            }
            return failure(refusal(command, arg, "missing argument"));
        }
        json const& value = *it;
        switch (arg.type) {
        case ArgType::String:
            if (!value.is_string())
                return failure(refusal(command, arg, "expected a string for argument"));
            break;
        case ArgType::OptionalString:
            if (!value.is_string() && !value.is_null())
                return failure(refusal(command, arg, "expected a string or null for argument"));
            break;
        case ArgType::Object:
            if (!value.is_object())
                return failure(refusal(command, arg, "expected an object for argument"));
            break;
        case ArgType::Boolean:
            if (!value.is_boolean())
                return failure(refusal(command, arg, "expected true or false for argument"));
            break;
        case ArgType::UInt32:
            // The two checks give different refusals: 1.0 is stored as a float and fails here,
            // while -1 and 4294967296 are integers and fail the range check.
            if (!value.is_number_integer())
                return failure(refusal(command, arg, "expected an integer for argument"));
            if (!is_u32(value))
                return failure(refusal(command, arg, "integer out of range 0 to 4294967295 for argument"));
            break;
        }
        decoded[std::string(arg.key)] = value;
    }
    return decoded;
}

namespace {

CommandSpec const* find_command(std::span<CommandSpec const> table, std::string_view name)
{
    for (auto const& command : table)
        if (command.name == name)
            return &command;
    return nullptr;
}

CommandResult run_command(CommandSpec const& command, json const& args, AppHandle const& app)
{
    auto decoded = decode_arguments(command, args);
    if (!decoded)
        return CommandResult(std::unexpected(decoded.error()));
    try {
        return command.body(*decoded, app);
    } catch (std::exception const& e) {
        return CommandResult(std::unexpected(std::string(command.name) + ": " + e.what()));
    } catch (...) {
        return CommandResult(std::unexpected(std::string(command.name) + ": internal error"));
    }
}

}

std::optional<CommandResult> dispatch(
    std::span<CommandSpec const> table, std::string_view name, json const& args, AppHandle const& app)
{
    auto const* command = find_command(table, name);
    if (!command)
        return std::nullopt;
    return run_command(*command, args, app);
}

bool dispatch_to(std::span<CommandSpec const> table, std::string_view name, json const& args, AppHandle const& app,
    CommandQueues& queues, ReplySink reply)
{
    // Points into the table's own storage. A queued or detached job keeps this pointer after the
    // call returns, so the table must outlive the job; args and app are copied into it.
    auto const* command = find_command(table, name);
    if (!command)
        return false;
    if (command->runs_on == RunsOn::WindowThread) {
        reply(run_command(*command, args, app));
        return true;
    }
    // Off the window's thread nothing thrown may escape: a reply that cannot
    // be delivered is lost like an event the page does not take.
    auto run = [command, args, app, reply = std::move(reply)] {
        try {
            reply(run_command(*command, args, app));
        } catch (...) {
        }
    };
    if (command->runs_on == RunsOn::OwnThread) {
        try {
            // The thread gets a copy of the job. Moving it would leave nothing to post if the
            // thread cannot start; the job then goes to the services queue.
            std::thread(run).detach();
            return true;
        } catch (std::system_error const&) {
            // No thread to be had: the queue runs it instead.
        }
    }
    (command->runs_on == RunsOn::Files ? queues.files : queues.services).post(std::move(run));
    return true;
}

std::string reply_text(CommandResult const& result)
{
    json reply;
    if (result) {
        reply["ok"] = true;
        reply["value"] = *result;
    } else {
        reply["ok"] = false;
        reply["error"] = result.error();
    }
    return reply.dump(-1, ' ', true, json::error_handler_t::replace);
}

void handle_page_message(
    std::string_view text, Dispatcher const& dispatcher, std::function<void()> const& on_ready, ReplySink reply)
{
    auto invocation = parse_invocation(text);
    if (!invocation)
        return reply(failure(invocation.error()));
    std::string const& name = invocation->name;
    // Tested before the dispatcher, so a table command of this name would never be reached.
    if (name == BRIDGE_READY) {
        if (on_ready)
            on_ready();
        return reply(json(nullptr));
    }
    // The dispatcher gets a copy of reply, which leaves this one usable for the refusal. One that
    // returns false must not have replied, or the page's call would get two results.
    if (!dispatcher || !dispatcher(name, invocation->args, reply))
        reply(failure("bridge: unknown command \"" + name + "\""));
}

}
