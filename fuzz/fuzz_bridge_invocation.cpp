// A message from the page as the bridge reads it: the invocation's form,
// then the command's arguments checked against its declared types, through
// the dispatcher. Checks that a body runs only with exactly the declared
// arguments of their declared types, that every refusal names the command,
// that unknown names run nothing, and that nesting stays within the bound.

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

#include "fuzz_support.h"
#include "lib/bridge.h"

namespace {

using app::ArgType;
using app::json;
using fuzz::check;

// Counts command bodies run for the current input. It outlives a single call of the fuzz target,
// so it is set to zero before each dispatch.
int g_runs = 0;

// Returns its arguments as they came, so the call's result shows exactly what the dispatcher
// handed to the body.
app::CommandResult echo(json const& args, app::AppHandle const&)
{
    ++g_runs;
    return args;
}

// Fails in two ways: a string "line" raises a standard exception carrying that text, anything else
// throws an int. The dispatcher has to turn both into an ordinary failure.
app::CommandResult throws(json const& args, app::AppHandle const&)
{
    ++g_runs;
    if (args.contains("line") && args["line"].is_string())
        throw std::runtime_error(args["line"].get<std::string>());
    // An int does not derive from std::exception, so only a catch-all or a handler for int stops
    // it.
    throw 7;
}

// The shapes of the product's commands, plus one that throws.
constexpr app::ArgSpec CONNECT_ARGS[] = { { "portName", ArgType::String }, { "baudRate", ArgType::UInt32 } };
constexpr app::ArgSpec LINE_ARGS[] = { { "line", ArgType::String } };
constexpr app::ArgSpec SETTINGS_ARGS[] = { { "settings", ArgType::Object } };
constexpr app::ArgSpec GGA_ARGS[] = { { "line", ArgType::OptionalString } };
constexpr app::ArgSpec SECRET_ARGS[] = { { "secret", ArgType::String } };
constexpr app::ArgSpec ENABLED_ARGS[] = { { "enabled", ArgType::Boolean } };
// The bodies are echo except for the last entry, which lets the final check tell the two outcomes
// apart by comparing the function pointer.
constexpr app::CommandSpec TABLE[] = {
    { "list_serial_ports", {}, echo },
    { "connect_serial", CONNECT_ARGS, echo },
    { "send_line", LINE_ARGS, echo },
    { "ntrip_start", SETTINGS_ARGS, echo },
    { "ntrip_set_gga", GGA_ARGS, echo },
    { "credential_set", SECRET_ARGS, echo },
    { "recording_auto", ENABLED_ARGS, echo },
    { "throws", GGA_ARGS, throws },
};

// A lookup separate from the dispatcher's own, by exact name, so the two can be compared. The
// pointer refers to the constant table; null means the name is unknown.
app::CommandSpec const* find(std::string_view name)
{
    for (auto const& command : TABLE)
        if (command.name == name)
            return &command;
    return nullptr;
}

// States the type rules a second time, independently of the bridge, so a mistake there is not
// repeated in the check.
bool has_type(json const& value, ArgType type)
{
    switch (type) {
    case ArgType::String: return value.is_string();
    case ArgType::OptionalString: return value.is_string() || value.is_null();
    case ArgType::Object: return value.is_object();
    case ArgType::Boolean: return value.is_boolean();
    case ArgType::UInt32:
        // The JSON library stores a number as unsigned or signed, and both forms are accepted
        // within 32 bits: 4294967295 passes, while 4294967296, -1 and 5.0 do not.
        return (value.is_number_unsigned() && value.get<std::uint64_t>() <= 0xFFFFFFFFu)
            || (value.is_number_integer() && value.get<std::int64_t>() >= 0 && value.get<std::int64_t>() <= 0xFFFFFFFF);
    }
    return false;
}

// Counts nested containers: a plain value is 0, an empty array 1, and {"a":[1]} is 2.
std::size_t depth(json const& value)
{
    std::size_t deepest = 0;
    if (value.is_structured())
        for (auto const& item : value)
            deepest = std::max(deepest, depth(item));
    return value.is_structured() ? deepest + 1 : 0;
}

}

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size)
{
    std::string_view const text(reinterpret_cast<char const*>(data), size);
    auto const invocation = app::parse_invocation(text);
    if (!invocation) {
        check(invocation.error().starts_with("bridge: "), "a refused message gets the bridge's own text");
        return 0;
    }
    // `cmd` and `args` sit at the second level at most.
    check(depth(invocation->args) + 1 <= app::MAX_NESTING_DEPTH, "nesting stays within the bound");
    // dump throws on text that is not valid UTF-8, so this step also shows that parsing let none
    // through.
    json const again = json { { "cmd", invocation->name }, { "args", invocation->args } };
    auto const reread = app::parse_invocation(again.dump());
    check(reread && reread->name == invocation->name && reread->args == invocation->args,
        "an invocation written out reads back the same");

    // Null pointers are enough here, as neither body touches the handle.
    app::AppHandle const handle(nullptr, nullptr);
    g_runs = 0;
    // The result has two layers: the outer one is empty when the name is unknown, the inner one
    // holds either the body's value or an error text.
    auto const result = app::dispatch(TABLE, invocation->name, invocation->args, handle);
    app::CommandSpec const* command = find(invocation->name);
    check(result.has_value() == (command != nullptr), "only known commands are dispatched");
    if (!command) {
        check(g_runs == 0, "an unknown command runs nothing");
        return 0;
    }
    // Decodes the same arguments again outside the dispatcher, to learn whether the call should
    // have been refused and what the body should have received.
    auto const decoded = app::decode_arguments(*command, invocation->args);
    if (!decoded) {
        check(g_runs == 0, "a refused call runs no body");
        check(!result->has_value() && result->error() == decoded.error(), "the refusal is the call's result");
        check(decoded.error().starts_with(std::string(command->name) + ": "), "a refusal names the command");
        return 0;
    }
    check(g_runs == 1, "an accepted call runs its body once");
    // An equal size, together with the loop below finding each declared key, rules out extra
    // members.
    check(decoded->is_object() && decoded->size() == command->args.size(), "only declared arguments reach the body");
    for (auto const& arg : command->args) {
        auto const it = decoded->find(std::string(arg.key));
        // An optional argument has to be present too, as a string or null, even when the page left
        // it out.
        check(it != decoded->end() && has_type(*it, arg.type), "every declared argument has its type");
        // The arguments may be some other JSON type than an object, so that is tested before a
        // member is looked up.
        if (invocation->args.is_object() && invocation->args.contains(std::string(arg.key)))
            check(*it == invocation->args[std::string(arg.key)], "an argument reaches the body unchanged");
    }
    if (command->body == echo)
        check(result->has_value() && **result == *decoded, "the body's value is the call's result");
    else
        check(!result->has_value() && result->error().starts_with("throws: "), "a throwing body ends as a failure");
    return 0;
}
