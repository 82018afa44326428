#include "utf8_text.h"

#include <optional>

namespace app {

namespace {

constexpr std::string_view REPLACEMENT = "\xEF\xBF\xBD";

struct Lead {
    int continuation; // bytes following the lead byte
    std::uint8_t low; // allowed range of the first of them
    std::uint8_t high;
};

// Well-formed sequences per the Unicode standard (Table 3-7): the range of
// the second byte depends on the lead, which excludes overlong forms,
// surrogates and code points beyond U+10FFFF.
std::optional<Lead> lead_of(std::uint8_t b)
{
    if (b >= 0xC2 && b <= 0xDF)
        return Lead { 1, 0x80, 0xBF };
    if (b == 0xE0)
        return Lead { 2, 0xA0, 0xBF };
    if (b == 0xED)
        return Lead { 2, 0x80, 0x9F };
    if (b >= 0xE1 && b <= 0xEF)
        return Lead { 2, 0x80, 0xBF };
    if (b == 0xF0)
        return Lead { 3, 0x90, 0xBF };
    if (b >= 0xF1 && b <= 0xF3)
        return Lead { 3, 0x80, 0xBF };
    if (b == 0xF4)
        return Lead { 3, 0x80, 0x8F };
    return std::nullopt;
}

// Length of the well-formed sequence at `at`, or of the ill-formed prefix
// to replace (as a negative number).
int sequence_at(std::span<std::uint8_t const> bytes, std::size_t at)
{
    if (bytes[at] < 0x80)
        return 1;
    auto lead = lead_of(bytes[at]);
    if (!lead)
        return -1;
    std::size_t i = at + 1;
    for (int k = 0; k < lead->continuation; ++k, ++i) {
        std::uint8_t low = k == 0 ? lead->low : 0x80;
        std::uint8_t high = k == 0 ? lead->high : 0xBF;
        if (i >= bytes.size() || bytes[i] < low || bytes[i] > high)
            return -static_cast<int>(i - at);
    }
    return lead->continuation + 1;
}

// Decodes the well-formed code point of `length` bytes at the start of `s`.
char32_t code_point(std::string_view s, int length)
{
    auto byte = [&](int i) { return static_cast<char32_t>(static_cast<unsigned char>(s[i])); };
    switch (length) {
    case 1: return byte(0);
    case 2: return (byte(0) & 0x1F) << 6 | (byte(1) & 0x3F);
    case 3: return (byte(0) & 0x0F) << 12 | (byte(1) & 0x3F) << 6 | (byte(2) & 0x3F);
    default: return (byte(0) & 0x07) << 18 | (byte(1) & 0x3F) << 12 | (byte(2) & 0x3F) << 6 | (byte(3) & 0x3F);
    }
}

bool is_white_space(char32_t c)
{
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680
        || (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

std::span<std::uint8_t const> as_bytes(std::string_view s)
{
    return { reinterpret_cast<std::uint8_t const*>(s.data()), s.size() };
}

}

std::string decode_utf8_lossy(std::span<std::uint8_t const> bytes)
{
    std::string text;
    text.reserve(bytes.size());
    std::size_t i = 0;
    while (i < bytes.size()) {
        std::size_t ascii_end = i;
        while (ascii_end < bytes.size() && bytes[ascii_end] < 0x80)
            ++ascii_end;
        text.append(reinterpret_cast<char const*>(bytes.data()) + i, ascii_end - i);
        i = ascii_end;
        if (i == bytes.size())
            break;
        int length = sequence_at(bytes, i);
        if (length > 0) {
            text.append(reinterpret_cast<char const*>(bytes.data()) + i, static_cast<std::size_t>(length));
            i += static_cast<std::size_t>(length);
        } else {
            text.append(REPLACEMENT);
            i += static_cast<std::size_t>(-length);
        }
    }
    return text;
}

std::string valid_utf8(std::string_view text)
{
    return decode_utf8_lossy({ reinterpret_cast<std::uint8_t const*>(text.data()), text.size() });
}

std::string_view trim_unicode_whitespace(std::string_view text)
{
    while (!text.empty()) {
        int length = sequence_at(as_bytes(text), 0);
        if (length <= 0 || !is_white_space(code_point(text, length)))
            break;
        text.remove_prefix(static_cast<std::size_t>(length));
    }
    while (!text.empty()) {
        // Step back over continuation bytes to the start of the last character.
        std::size_t start = text.size() - 1;
        while (start > 0 && text.size() - start < 4 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80)
            --start;
        std::string_view last = text.substr(start);
        int length = sequence_at(as_bytes(last), 0);
        if (length != static_cast<int>(last.size()) || !is_white_space(code_point(last, length)))
            break;
        text.remove_suffix(last.size());
    }
    return text;
}

std::string to_upper_ascii(std::string_view text)
{
    std::string out(text);
    for (char& c : out) {
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    }
    return out;
}

}
