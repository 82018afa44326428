#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace ntrip {

// Removes leading and trailing Unicode white space (not only ASCII blanks)
// from valid UTF-8 text.
std::string_view trim_unicode_whitespace(std::string_view text);

// Decodes bytes as UTF-8, replacing each invalid sequence by U+FFFD, so a
// caster's reply can be shown and compared whatever it sent.
std::string decode_utf8_lossy(std::span<std::uint8_t const> bytes);

// ASCII upper case; other bytes are left as they are. Enough to compare a
// reply with the ASCII status words a caster uses.
std::string to_upper_ascii(std::string_view text);

}
