/*
 * Checks size, then depth, then stray NULs, and only then lets the parser build a value. The depth
 * scan is a single loop without recursion, so deep input costs it no stack.
 */
#include "json_limits.h"

#include <string>

namespace app {

bool nested_deeper_than(std::string_view text, std::size_t limit)
{
    std::size_t depth = 0;
    bool in_string = false;
    bool escaped = false;
    for (char const c : text) {
        if (in_string) {
            // The character after a backslash is skipped, so an escaped quote does not end the
            // string.
            if (escaped)
                escaped = false;
            else if (c == '\\')
                escaped = true;
            else if (c == '"')
                in_string = false;
            continue;
        }
        switch (c) {
        case '"': in_string = true; break;
        case '[':
        case '{':
            // With a limit of 2, "[[1]]" passes and "[[[" stops at its third bracket.
            if (++depth > limit)
                return true;
            break;
        case ']':
        case '}':
            // Without this test a stray closing bracket would wrap the unsigned depth round to a
            // huge value.
            if (depth > 0)
                --depth;
            break;
        default: break;
        }
    }
    return false;
}

Result<json> parse_bounded_json(std::string_view text, std::size_t max_bytes, std::size_t max_depth)
{
    if (text.size() > max_bytes)
        return failure("trop volumineux (plus de " + std::to_string(max_bytes) + " octets)");
    if (nested_deeper_than(text, max_depth))
        return failure("trop imbriqué (plus de " + std::to_string(max_depth) + " niveaux)");
    // JSON text never holds a raw NUL, and the reader would take one for the
    // end of the text and ignore whatever follows it.
    if (text.find('\0') != std::string_view::npos)
        return failure("JSON invalide");
    // The false turns exceptions off: malformed text gives a discarded value instead.
    json value = json::parse(text, nullptr, false);
    if (value.is_discarded())
        return failure("JSON invalide");
    return value;
}

}
