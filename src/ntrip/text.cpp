#include "text.h"

namespace ntrip {

namespace {

// The code points with the Unicode White_Space property.
bool is_unicode_space(char32_t c)
{
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680
        || (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F
        || c == 0x3000;
}

std::size_t sequence_length(unsigned char lead)
{
    if (lead < 0x80)
        return 1;
    if ((lead & 0xE0) == 0xC0)
        return 2;
    if ((lead & 0xF0) == 0xE0)
        return 3;
    if ((lead & 0xF8) == 0xF0)
        return 4;
    return 1;
}

// Decodes the code point starting at `text[at]`; `length` receives its
// size. Malformed input yields a non-space value, so trimming stops there.
char32_t decode_at(std::string_view text, std::size_t at, std::size_t& length)
{
    auto const lead = static_cast<unsigned char>(text[at]);
    length = sequence_length(lead);
    if (length == 1 || at + length > text.size()) {
        length = 1;
        return lead < 0x80 ? lead : 0xFFFD;
    }
    char32_t c = lead & (0x7F >> length);
    for (std::size_t i = 1; i < length; ++i) {
        auto const next = static_cast<unsigned char>(text[at + i]);
        if ((next & 0xC0) != 0x80) {
            length = 1;
            return 0xFFFD;
        }
        c = (c << 6) | (next & 0x3F);
    }
    // Overlong forms, surrogates and values past U+10FFFF encode no
    // character; read as one, "\xC0\xA0" would pass for a blank.
    static constexpr char32_t SHORTEST[] = { 0, 0, 0x80, 0x800, 0x10000 };
    if (c < SHORTEST[length] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
        length = 1;
        return 0xFFFD;
    }
    return c;
}

}

std::string_view trim_unicode_whitespace(std::string_view text)
{
    std::size_t begin = 0;
    while (begin < text.size()) {
        std::size_t length = 1;
        if (!is_unicode_space(decode_at(text, begin, length)))
            break;
        begin += length;
    }
    std::size_t end = text.size();
    while (end > begin) {
        // Step back to the lead byte of the last code point.
        std::size_t start = end - 1;
        while (start > begin && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80 && end - start < 4)
            --start;
        std::size_t length = 1;
        char32_t const c = decode_at(text, start, length);
        if (start + length != end || !is_unicode_space(c))
            break;
        end = start;
    }
    return text.substr(begin, end - begin);
}

std::string decode_utf8_lossy(std::span<std::uint8_t const> bytes)
{
    static constexpr char REPLACEMENT[] = "\xEF\xBF\xBD";
    std::string out;
    out.reserve(bytes.size());
    std::size_t i = 0;
    while (i < bytes.size()) {
        std::uint8_t const lead = bytes[i];
        if (lead < 0x80) {
            out.push_back(static_cast<char>(lead));
            ++i;
            continue;
        }
        // Well-formed sequences as Unicode defines them; the allowed range
        // of the second byte depends on the lead byte.
        std::size_t need = 0;
        std::uint8_t low = 0x80;
        std::uint8_t high = 0xBF;
        if (lead >= 0xC2 && lead <= 0xDF) {
            need = 1;
        } else if (lead == 0xE0) {
            need = 2;
            low = 0xA0;
        } else if ((lead >= 0xE1 && lead <= 0xEC) || lead == 0xEE || lead == 0xEF) {
            need = 2;
        } else if (lead == 0xED) {
            need = 2;
            high = 0x9F;
        } else if (lead == 0xF0) {
            need = 3;
            low = 0x90;
        } else if (lead >= 0xF1 && lead <= 0xF3) {
            need = 3;
        } else if (lead == 0xF4) {
            need = 3;
            high = 0x8F;
        } else {
            out += REPLACEMENT;
            ++i;
            continue;
        }
        std::size_t j = i + 1;
        std::size_t got = 0;
        while (got < need && j < bytes.size()) {
            std::uint8_t const c = bytes[j];
            std::uint8_t const lo = got == 0 ? low : 0x80;
            std::uint8_t const hi = got == 0 ? high : 0xBF;
            if (c < lo || c > hi)
                break;
            ++got;
            ++j;
        }
        if (got == need)
            out.append(reinterpret_cast<char const*>(bytes.data() + i), j - i);
        else
            out += REPLACEMENT; // one replacement for the maximal invalid prefix
        i = j;
    }
    return out;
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
