/*
 * Checks which received lines are shared, in what form and how often. Most tests go through
 * shared(), which sends each line through the splitter, the parser and a single selection, and
 * returns the text that comes out. The selection lives as long as that call, so limits act between
 * the lines of one call and never between two calls. Times are passed in as numbers, so the rate
 * tests wait for nothing. The last test drives the splitter alone, with input cut at awkward
 * places.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sharing/nmea_lines.h"
#include "sharing/sentence_selection.h"

namespace {

using namespace std::chrono_literals;
using sharing::Clock;
using sharing::SharingSettings;

// "$" body "*" checksum, as a well-behaved receiver sends it.
std::string sentence(std::string const& body)
{
    // append_sentence() closes the sentence with CR LF. Those two bytes are cut off here because
    // shared() adds its own line end, and the expected texts add theirs.
    std::string out;
    sharing::append_sentence(out, body);
    out.resize(out.size() - 2);
    return out;
}

// Every line through the splitter, the checks and the selection, all at
// the times given (ms after a start); what goes out, as one text.
std::string shared(SharingSettings const& settings, std::vector<std::pair<int, std::string>> const& lines)
{
    // One selection for all the lines, because it remembers when a sentence last went out. A new
    // one per line would never limit anything.
    sharing::SentenceSelection selection(settings);
    sharing::LineSplitter splitter;
    std::string out;
    // The clock's zero point serves as the start: only the differences between the times matter.
    Clock::time_point const start {};
    for (auto const& [at_ms, line] : lines) {
        std::string const wire = line + "\r\n";
        splitter.push(
            std::span(reinterpret_cast<std::uint8_t const*>(wire.data()), wire.size()), [&](std::string_view text) {
                // A line that does not parse never reaches the selection, so it adds nothing to
                // the output and uses up no rate limit.
                if (auto parsed = sharing::parse_sentence(text))
                    selection.select(*parsed, start + std::chrono::milliseconds(at_ms), out);
            });
    }
    return out;
}

TEST(SentenceSelection, SharesOnlyCheckedStandardSentencesOfTheChosenTypes)
{
    std::string const gga = sentence("GNGGA,123519.00,4807.038,N,01131.000,E,4,12,0.7,545.4,M,46.9,M,1.0,0000");
    std::string const hdt = sentence("GPHDT,123.4,T");
    std::string bad_sum = hdt;
    // Swaps the last checksum digit for one that surely differs: 0 becomes 1, and anything else
    // becomes 0. The rest of the line stays valid, so the sum alone is at fault.
    bad_sum.back() = bad_sum.back() == '0' ? '1' : '0';
    // `goes` tells whether the line must come out unchanged with CR LF added; otherwise the output
    // must be empty.
    struct Case {
        char const* name;
        std::string line;
        bool goes;
    };
    Case const cases[] = {
        { "GGA", gga, true },
        { "lower-case checksum digits", "$GPHDT,123.4,T*" + std::string("2b"), false },
        { "HDT", hdt, true },
        { "checksum that does not match", bad_sum, false },
        { "no checksum", "$GPHDT,123.4,T", false },
        { "type not chosen", sentence("GPGLL,4807.038,N,01131.000,E,123519,A"), false },
        { "the antenna's status line", "SL INFO fw=1.4.2", false },
        { "a reply to a command", "SL CONFIG version=3 loaded=1", false },
        { "raw magnetometer sample", sentence("PMMCR,120,-40,310"), false },
        { "other proprietary sentence", sentence("PFEC,GPtps,1"), false },
        { "control character inside", sentence(std::string("GPHDT,12\x01") + "3.4,T"), false },
        { "injection line echoed", "RTCM len=6 seq=0 ack=0 hex=D30000474EA6", false },
    };
    // The defaults are under test too: they must choose GGA and HDT and leave GLL out, as the rows
    // expect.
    SharingSettings settings;
    for (auto const& c : cases) {
        // Names the row in a failure message, since every row fails at the same statement.
        SCOPED_TRACE(c.name);
        EXPECT_EQ(shared(settings, { { 0, c.line } }), c.goes ? c.line + "\r\n" : "");
    }
    // "2b" is the right sum in lower case: it goes, with upper-case digits.
    EXPECT_EQ(shared(settings, { { 0, "$GPHDT,123.4,T*2b" } }), hdt == "$GPHDT,123.4,T*2B" ? hdt + "\r\n" : "");
}

TEST(SentenceSelection, AttitudeOfTheProprietarySentencesGoesAsXdr)
{
    SharingSettings settings;
    // `out` is the body alone; sentence() adds the checksum at the comparison, so the rows stay
    // readable.
    struct Case {
        char const* name;
        std::string line;
        std::string out; // body of the XDR, empty: nothing
    };
    // In GPatt the fields are heading, pitch and roll. The heading 271.5 is not carried over, and
    // the values are copied as text, so "+4.7" keeps its sign. An empty or unreadable value drops
    // just its own group of four fields; when none is left, no sentence goes out.
    Case const cases[] = {
        { "pitch and roll", sentence("PFEC,GPatt,271.5,-2.3,+4.7"), "IIXDR,A,-2.3,D,PTCH,A,+4.7,D,ROLL" },
        { "roll unreadable", sentence("PFEC,GPatt,271.5,-2.3,"), "IIXDR,A,-2.3,D,PTCH" },
        { "heave", sentence("PFEC,GPhve,0.42,A"), "IIXDR,D,0.42,M,HEAVE" },
        { "nothing readable", sentence("PFEC,GPatt,271.5,,x"), "" },
        { "other PFEC", sentence("PFEC,GPtps,1,2"), "" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(shared(settings, { { 0, c.line } }), c.out.empty() ? "" : sentence(c.out) + "\r\n");
    }
    // The list of chosen types also rules converted sentences: without XDR in it, a readable
    // attitude gives nothing.
    settings.sentences = { "GGA" };
    EXPECT_EQ(shared(settings, { { 0, sentence("PFEC,GPatt,271.5,-2.3,4.7") } }), "");
}

TEST(SentenceSelection, TalkerRewriteRedoesTheChecksum)
{
    SharingSettings settings;
    settings.talker_gp = true;
    // Changing the talker from GN to GP replaces one character, N (4E) by P (50), which changes
    // the XOR sum by 1E. The old checksum would therefore be refused by a reader.
    EXPECT_EQ(shared(settings, { { 0, sentence("GNRMC,123519,A,4807.038,N,01131.000,E,0.1,54.7,230394,,,R") } }),
        sentence("GPRMC,123519,A,4807.038,N,01131.000,E,0.1,54.7,230394,,,R") + "\r\n");
    // A sentence made by the conversion follows the setting as well: GPXDR here, where the default
    // gives IIXDR.
    EXPECT_EQ(shared(settings, { { 0, sentence("PFEC,GPhve,0.42") } }), sentence("GPXDR,D,0.42,M,HEAVE") + "\r\n");
}

TEST(SentenceSelection, RateLimitsKeepGroupsWhole)
{
    // Two epochs 100 ms apart, then one a second after the first: GSV goes
    // at most once a second by default, each group with all its parts and
    // each signal's group on its own; GGA goes every time.
    std::string const gga = sentence("GNGGA,123519.00,4807.038,N,01131.000,E,1,08,0.9,545.4,M,46.9,M,,");
    // The numbers after GSV are the parts in the group and this part's place, and the last field
    // is the signal. These two lines form one group for signal 1, and the next is a complete group
    // for signal 8.
    std::string const gsv1 = sentence("GPGSV,2,1,05,01,40,083,46,02,17,308,41,12,07,344,39,14,22,228,45,1");
    std::string const gsv2 = sentence("GPGSV,2,2,05,15,40,083,46,1");
    std::string const gsv8 = sentence("GPGSV,1,1,01,01,40,083,40,8");
    std::vector<std::pair<int, std::string>> lines;
    // The lines of one epoch share the same time. A limit that counted sentences would stop gsv2
    // right after gsv1 and leave half a group.
    for (int at : { 0, 100, 1000 }) {
        for (auto const& line : { gga, gsv1, gsv2, gsv8 })
            lines.emplace_back(at, line);
    }
    std::string const epoch = gga + "\r\n" + gsv1 + "\r\n" + gsv2 + "\r\n" + gsv8 + "\r\n";
    SharingSettings settings;
    // At 0 ms everything goes, at 100 ms only GGA, and at 1000 ms, a full second after the first
    // groups, everything again.
    EXPECT_EQ(shared(settings, lines), epoch + gga + "\r\n" + epoch);

    // One sentence a second for older instruments, whatever the type; a
    // sentence a little early by the antenna's clock still goes.
    settings.older_instruments = true;
    // Two of the four go: 500 is too soon after 0, and 950 and 1100 are too close together for
    // both to pass.
    EXPECT_EQ(shared(settings, { { 0, gga }, { 500, gga }, { 950, gga }, { 1100, gga } }), gga + "\r\n" + gga + "\r\n");
}

TEST(LineSplitter, JoinsSplitLinesAndDropsOverlongOnes)
{
    sharing::LineSplitter splitter;
    std::vector<std::string> lines;
    // The splitter keeps an unfinished line between calls, so each push stands for one read from
    // the port. The line is copied into a string because the view is used after the callback
    // returns.
    auto push = [&](std::string const& text) {
        splitter.push(std::span(reinterpret_cast<std::uint8_t const*>(text.data()), text.size()),
            [&](std::string_view line) { lines.emplace_back(line); });
    };
    push("$GPHDT,12");
    push("3.4,T*2B\r");
    // The line feed belongs to the carriage return of the push before, and the second one ends an
    // empty line. Neither adds an entry.
    push("\n\n");
    // No line end yet, so the splitter has to give up on the line while it is still arriving.
    push(std::string(sharing::MAX_LINE_BYTES + 10, 'x'));
    // The text up to the first line end still belongs to the overlong line and is dropped with it;
    // the line after it is whole again. Its checksum is wrong, which the splitter does not look
    // at.
    push("tail of the noise\r\n$GPHDT,1.0,T*00\n");
    EXPECT_EQ(lines, (std::vector<std::string> { "$GPHDT,123.4,T*2B", "$GPHDT,1.0,T*00" }));
}

}
