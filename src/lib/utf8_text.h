#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace app {

// Decodes bytes as UTF-8, replacing every ill-formed sequence by U+FFFD,
// one replacement per maximal ill-formed subpart. A character cut at either
// edge of `bytes` therefore becomes U+FFFD there; the result is always valid
// UTF-8.
std::string decode_utf8_lossy(std::span<std::uint8_t const> bytes);

// `text` made valid UTF-8 the same way, for text from outside (the antenna,
// the system, the user) on its way into a file or a JSON document.
std::string valid_utf8(std::string_view text);

// `text` without leading and trailing Unicode white space (the White_Space
// property: ASCII blanks and controls 9 to 13, NEL, no-break space, the
// typographic spaces, line and paragraph separators, ideographic space).
// Trimming stops at the first byte sequence that is not valid UTF-8.
std::string_view trim_unicode_whitespace(std::string_view text);

// ASCII upper case; other bytes are left as they are. Enough to compare a
// reply with the ASCII status words a caster uses.
std::string to_upper_ascii(std::string_view text);

}
