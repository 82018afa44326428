/*
 * Runs tables of raw byte strings through two text helpers: the lossy UTF-8 decoder and the
 * Unicode white space trimmer. Rows go through the helper in a loop and are compared byte for
 * byte, with a trace naming the row that failed.
 */
#include <gtest/gtest.h>

#include "lib/utf8_text.h"

namespace {

std::string decode(std::string_view bytes)
{
    return app::decode_utf8_lossy({ reinterpret_cast<std::uint8_t const*>(bytes.data()), bytes.size() });
}

// The replacement character U+FFFD in UTF-8. As a macro it joins neighbouring literals, so "ab"
// FFFD is one string.
#define FFFD "\xEF\xBF\xBD"

TEST(SerialText, ReceivedBytesDecodeWithOneReplacementPerBadSubpart)
{
    struct Case {
        char const* name;
        // Held as std::string because some rows contain NUL. Those rows pass their length, since
        // building from a bare literal would stop at the first NUL.
        std::string bytes;
        std::string text;
    };
    // A cut sequence that was valid so far gives one mark: F0 9F 9A becomes one. In ED A0 80 the
    // A0 may not follow ED, so the three bytes give three marks.
    Case const cases[] = {
        { "ascii sentence", "$GPHDT,274.07,T*03\r\n", "$GPHDT,274.07,T*03\r\n" },
        { "valid two, three and four byte characters", "cap \xC3\xA9 \xE2\x82\xAC \xF0\x9F\x9A\xA2",
            "cap \xC3\xA9 \xE2\x82\xAC \xF0\x9F\x9A\xA2" },
        { "two-byte character cut at the end", "ab\xC3", "ab" FFFD },
        { "two-byte character cut at the start",
            "\xA9"
            "cd",
            FFFD "cd" },
        { "four-byte character cut after three bytes", "x\xF0\x9F\x9A", "x" FFFD },
        { "lone continuation bytes each replaced", "\x80\x80", FFFD FFFD },
        { "overlong encoding of slash", "\xC0\xAF", FFFD FFFD },
        { "surrogate half", "\xED\xA0\x80", FFFD FFFD FFFD },
        { "beyond U+10FFFF", "\xF4\x90\x80\x80", FFFD FFFD FFFD FFFD },
        { "bad byte inside a sequence keeps what follows",
            "\xE2\x82"
            "A",
            FFFD "A" },
        { "NUL and controls pass through", std::string("a\0b\x1B", 4), std::string("a\0b\x1B", 4) },
        { "binary RTCM preamble", std::string("\xD3\x00\x13", 3), std::string(FFFD) + std::string("\0\x13", 2) },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(decode(c.bytes), c.text);
    }
}

TEST(SerialText, LinesAreTrimmedOfUnicodeWhiteSpaceOnly)
{
    struct Case {
        char const* line;
        char const* trimmed;
    };
    // Some literals are split after an escape because \x swallows any hex digits that follow, such
    // as the C of CONFIG_GET.
    Case const cases[] = {
        { "  INFO  ", "INFO" }, { "", "" }, { " \t\n\v\f\r", "" },
        { "\xC2\x85\xC2\xA0\xE1\x9A\x80\xE2\x80\x80\xE2\x80\x8A\xE2\x80\xA8\xE2\x80\xA9\xE2\x80\xAF\xE2\x81\x9F\xE3\x80"
          "\x80",
            "" },
        { "\xE3\x80\x80"
          "CONFIG_GET\xE2\x80\xA9",
            "CONFIG_GET" },
        { "MAG_RAW  1\t2", "MAG_RAW  1\t2" },
        { "\xE2\x80\x8B"
          "x\xE2\x80\x8B",
            "\xE2\x80\x8B"
            "x\xE2\x80\x8B" }, // zero-width space is not white space
        { "caf\xC3\xA9 ", "caf\xC3\xA9" }, { " \xC3", "\xC3" }, // trimming stops at a broken sequence
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(app::trim_unicode_whitespace(c.line), c.trimmed);
    }
}

}
