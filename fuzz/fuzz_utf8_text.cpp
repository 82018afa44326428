// The UTF-8 decoder and trim against what they promise: the output is valid
// UTF-8, valid input comes back unchanged, and trimming removes exactly the
// white space at both ends of the text.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "fuzz_support.h"
#include "lib/utf8_text.h"

namespace {

using fuzz::check;

// Checks one trim result against the text it came from.
void check_trim(std::string_view text, std::string_view trimmed)
{
    check(fuzz::is_subview(trimmed, text), "trim returns a view into its text");
    check(fuzz::is_valid_utf8(trimmed), "trimmed valid text stays valid");
    std::size_t length = 0;
    if (!trimmed.empty()) {
        check(!fuzz::is_white_space(fuzz::first_code_point(trimmed, length)), "no white space left at the start");
        check(!fuzz::is_white_space(fuzz::last_code_point(trimmed, length)), "no white space left at the end");
    }
    // Everything removed is white space.
    std::string_view before = text.substr(0, static_cast<std::size_t>(trimmed.data() - text.data()));
    if (trimmed.empty())
        before = text;
    while (!before.empty()) {
        check(fuzz::is_white_space(fuzz::first_code_point(before, length)), "only white space removed at the start");
        before.remove_prefix(length);
    }
    if (!trimmed.empty()) {
        std::string_view after = text.substr(static_cast<std::size_t>(trimmed.data() - text.data()) + trimmed.size());
        while (!after.empty()) {
            check(fuzz::is_white_space(fuzz::first_code_point(after, length)), "only white space removed at the end");
            after.remove_prefix(length);
        }
    }
}

}

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size)
{
    std::span<std::uint8_t const> const bytes(data, size);
    std::string_view const raw(reinterpret_cast<char const*>(data), size);

    std::string const host = app::decode_utf8_lossy(bytes);
    check(fuzz::is_valid_utf8(host), "decoded text is valid UTF-8");
    if (fuzz::is_valid_utf8(raw))
        check(host == raw, "valid input comes back unchanged");
    else
        check(host.find("\xEF\xBF\xBD") != std::string::npos, "invalid input shows a replacement character");
    check(app::decode_utf8_lossy({ reinterpret_cast<std::uint8_t const*>(host.data()), host.size() }) == host,
        "decoding is idempotent");

    std::string_view const host_trim = app::trim_unicode_whitespace(host);
    check_trim(host, host_trim);
    check(app::trim_unicode_whitespace(host_trim) == host_trim, "trimming is idempotent");

    // On bytes that are not UTF-8 trimming must stay inside the text and
    // take only what is well-formed white space.
    {
        std::string_view const trimmed = app::trim_unicode_whitespace(raw);
        check(fuzz::is_subview(trimmed, raw), "trim of any bytes returns a view into them");
        std::string_view const removed_front = trimmed.empty()
            ? std::string_view()
            : raw.substr(0, static_cast<std::size_t>(trimmed.data() - raw.data()));
        check(fuzz::is_valid_utf8(removed_front), "only well-formed text is trimmed away");
    }
    return 0;
}
