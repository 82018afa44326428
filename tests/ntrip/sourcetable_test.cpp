// The table of sources: the line parser on its own, then the whole
// exchange with a scripted caster on loopback through the host command.

#include <gtest/gtest.h>

#include "app/command_table.h"
#include "ntrip/chunked_decoder.h"
#include "ntrip/sourcetable.h"
#include "ntrip/sourcetable_request.h"
#include "ntrip_test_support.h"

namespace {

using namespace ntrip_test;
using namespace std::string_literals;

// Feeds record text straight to parse_sourcetable, SourcetableReader and ChunkedDecoder, then
// sends whole replies through a ScriptedCaster and compares the JSON or the error sentence that
// sourcetable_command hands back. This one record serves both halves: its 19 fields are the
// expected values of the field test and of the reply forms, and it pads the endless and oversized
// tables. Changing its text therefore breaks checks further down, among them the cut at 40
// characters. Mountpoints, casters and networks land in separate lists, and a `skipped` count
// tells a rejected record from an ignored line.
constexpr char const* GOOD_STR
    = "STR;KIEL0;Kiel;RTCM 3.3;1004(1),1077(1);2;GPS+GLO+GAL;EUREF;DEU;54.32;10.14;0;0;Trimble;none;B;N;3600;harbour";

// Parses one record as a complete CR LF line. The EXPECT checks do not stop the test, so an empty
// record is returned when nothing parsed; calling front() on an empty vector would be undefined
// behaviour.
ntrip::MountpointRecord only_mountpoint(std::string const& line)
{
    auto const table = ntrip::parse_sourcetable(line + "\r\n");
    EXPECT_EQ(table.skipped, 0u) << line;
    EXPECT_EQ(table.mountpoints.size(), 1u) << line;
    return table.mountpoints.empty() ? ntrip::MountpointRecord {} : table.mountpoints.front();
}

TEST(SourcetableParser, ReadsEveryFieldOfAMountpoint)
{
    auto const r = only_mountpoint(GOOD_STR);
    EXPECT_EQ(r.mountpoint, "KIEL0");
    EXPECT_EQ(r.identifier, "Kiel");
    EXPECT_EQ(r.format, "RTCM 3.3");
    EXPECT_EQ(r.formatDetails, "1004(1),1077(1)");
    EXPECT_EQ(r.carrier, 2);
    EXPECT_EQ(r.navSystems, "GPS+GLO+GAL");
    EXPECT_EQ(r.network, "EUREF");
    EXPECT_EQ(r.country, "DEU");
    // Exact comparison of doubles works here because the parser must give the very double the
    // compiler makes from the same decimal text. A parser that rounds differently, or goes through
    // float, fails.
    EXPECT_EQ(r.latitude, 54.32);
    EXPECT_EQ(r.longitude, 10.14);
    EXPECT_FALSE(r.nmea);
    EXPECT_EQ(r.solution, 0);
    EXPECT_EQ(r.generator, "Trimble");
    EXPECT_EQ(r.compression, "none");
    EXPECT_EQ(r.authentication, "B");
    EXPECT_FALSE(r.fee);
    EXPECT_EQ(r.bitrate, 3600);
    EXPECT_EQ(r.misc, "harbour");
}

TEST(SourcetableParser, FieldVariantsCastersSend)
{
    // Quoted fields may hold the separator; blanks, lower case, a missing
    // free-text field and a 0-360 longitude all occur in the wild.
    auto quoted = only_mountpoint(
        R"(STR;"VRS;3";"Net ""North"", RTK";RTCM 3.2;;2;GPS;NET;FRA;47;358.5;1;1;gen;none;d;y;;"a;b";c)");
    EXPECT_EQ(quoted.mountpoint, "VRS;3");
    EXPECT_EQ(quoted.identifier, R"(Net "North", RTK)");
    // The longitude is kept as sent: 358.5 is not folded to -1.5.
    EXPECT_EQ(quoted.longitude, 358.5);
    EXPECT_TRUE(quoted.nmea);
    EXPECT_EQ(quoted.solution, 1);
    EXPECT_EQ(quoted.authentication, "D");
    EXPECT_TRUE(quoted.fee);
    EXPECT_EQ(quoted.bitrate, std::nullopt);
    // The last field takes the rest of the line. Fields 19 and 20 here are "a;b" in quotes and c,
    // so the quotes come off and the separator between the two goes back in, giving a;b;c.
    EXPECT_EQ(quoted.misc, "a;b;c");

    // This line has 18 fields, the fewest a mountpoint may have, since the free text may be
    // absent. A blank position gives no value rather than 0, which would be a real place, and a
    // blank authentication reads as N.
    auto blank = only_mountpoint("STR;M;;RTCM 3;; 0 ;GPS;;;  ; ;;;;;;;");
    EXPECT_EQ(blank.latitude, std::nullopt);
    EXPECT_EQ(blank.longitude, std::nullopt);
    EXPECT_EQ(blank.authentication, "N");
    EXPECT_EQ(blank.misc, "");
}

TEST(SourcetableParser, MalformedRecordsAreSkippedAndCounted)
{
    // Each entry breaks one rule and is otherwise well formed, so a rule that stops being enforced
    // shows up as a count one too low.
    std::string const cases[] = {
        "STR;SHORT;id;RTCM 3;x;2;GPS;N;DEU;54;10;0;0;g;none;N;N", // one field short
        "STR;;id;RTCM 3;x;2;GPS;N;DEU;54;10;0;0;g;none;N;N;0;", // no name
        "STR;M;id;RTCM 3;x;GPS;2;N;DEU;54;10;0;0;g;none;N;N;0;", // carrier not a number
        "STR;M;id;RTCM 3;x;2;GPS;N;DEU;95;10;0;0;g;none;N;N;0;", // latitude out of range
        "STR;M;id;RTCM 3;x;2;GPS;N;DEU;54;ten;0;0;g;none;N;N;0;", // longitude not a number
        "STR;M;id;RTCM 3;x;2;GPS;N;DEU;nan;10;0;0;g;none;N;N;0;", // not finite
        "STR;M;id;RTCM 3;x;2;GPS;N;DEU;54;10;2;0;g;none;N;N;0;", // nmea is 0 or 1
        "STR;M;id;RTCM 3;x;2;GPS;N;DEU;54;10;0;0;g;none;X;N;0;", // unknown authentication
        "STR;M;id;RTCM 3;x;2;GPS;N;DEU;54;10;0;0;g;none;N;maybe;0;", // fee is Y or N
        "STR;M;id;RTCM 3;x;2;GPS;N;DEU;54;10;0;0;g;none;N;N;-5;", // negative bitrate
        R"(STR;"M;id;RTCM 3;x;2;GPS;N;DEU;54;10;0;0;g;none;N;N;0;)", // quote left open
        R"(STR;"M"x;id;RTCM 3;x;2;GPS;N;DEU;54;10;0;0;g;none;N;N;0;)", // text after a closing quote
        "CAS;;2101;id;op;0;DEU;54;10;fb;0;", // caster without host
        "CAS;host;99999;id;op;0;DEU;54;10;fb;0;", // port out of range
        "NET;EUREF;BKG;Q;N;w;s;r", // unknown authentication
    };
    // Good records stand before and after the bad ones, to show that a bad line costs nothing but
    // itself. The entry with the open quote matters most: its quote must end with the line, or it
    // would swallow the records after it and the count would fall short.
    std::string text = std::string(GOOD_STR) + "\n";
    for (auto const& line : cases)
        text += line + "\n";
    text += "CAS;caster.example.net;2101;Main;Op;1;DEU;52.5;13.4;fallback.example.net;80;info\n";
    text += "NET;EUREF;BKG;B;N;https://net;https://str;https://reg;none\n";
    auto const table = ntrip::parse_sourcetable(text);
    EXPECT_EQ(table.skipped, std::size(cases));
    ASSERT_EQ(table.mountpoints.size(), 1u);
    ASSERT_EQ(table.casters.size(), 1u);
    EXPECT_EQ(table.casters[0].host, "caster.example.net");
    EXPECT_EQ(table.casters[0].port, 2101);
    EXPECT_TRUE(table.casters[0].nmea);
    EXPECT_EQ(table.casters[0].fallbackPort, 80);
    ASSERT_EQ(table.networks.size(), 1u);
    EXPECT_EQ(table.networks[0].identifier, "EUREF");
    EXPECT_EQ(table.networks[0].webRegistration, "https://reg");
}

TEST(SourcetableParser, EndMarkCommentsAndPieces)
{
    // The comment, the blank line and the unknown record type are ignored without being counted as
    // skipped. In the second mountpoint, C3 opens a two-byte UTF-8 sequence that the separator
    // cuts off: the byte becomes U+FFFD (EF BF BD), and the separator must still split the fields.
    std::string const text = "# comment line\r\n\r\nSTRANGE;record\r\n" + std::string(GOOD_STR)
        + "\r\nSTR;caf\xC3;bad utf8;RTCM 3;;0;;;;;;0;0;;;N;N;;\r\nENDSOURCETABLE\r\n" + GOOD_STR + "\r\n";
    auto const whole = ntrip::parse_sourcetable(text);
    EXPECT_EQ(whole.mountpoints.size(), 2u); // the line after the end mark is not read
    EXPECT_EQ(whole.skipped, 0u);
    EXPECT_EQ(whole.mountpoints[1].mountpoint, "caf\xEF\xBF\xBD");

    // Byte by byte gives the same table.
    ntrip::SourcetableReader reader;
    // Single bytes put a feed boundary inside each CR LF, each field and the end mark, so the
    // reader has to carry its partial line from call to call.
    for (char c : text)
        reader.feed(std::string_view(&c, 1));
    EXPECT_TRUE(reader.ended());
    EXPECT_EQ(reader.table().mountpoints.size(), 2u);

    // Cut short by the caster's close: the unfinished record is counted.
    ntrip::SourcetableReader cut;
    // The first 40 characters stop right after "1077(1);", well short of a full record. With no
    // line end, that piece stays pending until finish() says no more is coming, and then it counts
    // as skipped.
    cut.feed(std::string(GOOD_STR) + "\n" + std::string(GOOD_STR).substr(0, 40));
    cut.finish();
    EXPECT_FALSE(cut.ended());
    EXPECT_EQ(cut.table().mountpoints.size(), 1u);
    EXPECT_EQ(cut.table().skipped, 1u);
}

TEST(SourcetableParser, ChunkedCodingInPiecesOfAnySize)
{
    // The sizes count data bytes: 5 for "STR;A" and 3 for ";B" plus its line feed. That line feed
    // belongs to the data, so the decoder must go by the count and not by line ends. The extension
    // after "3" and the trailer line must not reach the output.
    std::string const coded = "5\r\nSTR;A\r\n3;ext=1\r\n;B\n\r\n0\r\nTrailer: x\r\n\r\n";
    // Piece sizes run from one byte to the whole text at once, which moves the cut through every
    // position of the framing.
    for (std::size_t piece = 1; piece <= coded.size(); ++piece) {
        ntrip::ChunkedDecoder decoder;
        std::string out;
        for (std::size_t i = 0; i < coded.size(); i += piece)
            ASSERT_TRUE(decoder.feed(std::string_view(coded).substr(i, piece), out)) << piece;
        EXPECT_TRUE(decoder.done());
        EXPECT_EQ(out, "STR;A;B\n") << piece;
    }
    // In order: a size that is not hexadecimal, data not followed by CR LF, an empty size line,
    // and a size too large to accept.
    for (std::string broken : { "x\r\n", "5\r\nSTR;AXX", "\r\n", "ffffffffffffffff\r\n" }) {
        ntrip::ChunkedDecoder decoder;
        std::string out;
        EXPECT_FALSE(decoder.feed(broken, out)) << broken;
    }
}

// Flattens the two layers of the dispatch result into one JSON value: the table as an object on
// success, the error sentence as a string otherwise. Callers tell them apart with is_object() or
// is_string().
json sourcetable_command(TestApp& app, json settings)
{
    auto reply = app::dispatch("ntrip_sourcetable", json { { "settings", std::move(settings) } }, app.handle);
    EXPECT_TRUE(reply.has_value());
    if (!reply || !*reply)
        return json(reply && !*reply ? reply->error() : "not dispatched");
    return **reply;
}

// Chunk sizes are written in bare hexadecimal, without a 0x prefix. A 64-bit value needs at most
// 16 digits, so the buffer has room to spare.
std::string hex(std::size_t n)
{
    char text[32];
    std::snprintf(text, sizeof text, "%zX", n);
    return text;
}

std::string http_table(std::string body)
{
    return "HTTP/1.1 200 OK\r\nContent-Type: gnss/sourcetable\r\nContent-Length: " + std::to_string(body.size())
        + "\r\n\r\n" + body;
}

// The reply forms casters use, each ending the table its own way.
TEST(SourcetableCommand, ReplyFormsGiveTheTable)
{
    // Holds no end mark, so that each case below can add its own way of ending.
    std::string const table = std::string(GOOD_STR) + "\r\nNET;EUREF;BKG;B;N;;;;\r\n";
    std::string const chunked_body = "SOURCETABLE\r\n" + table + "ENDSOURCETABLE\r\n";
    struct Case {
        char const* name;
        std::string reply;
        bool keep_open; // the caster leaves the connection open after it
    };
    // The chunked case cuts after 7 bytes, in the middle of the word SOURCETABLE. The body is 163
    // bytes, so the second chunk holds 156 and its size line reads 9C.
    Case const cases[] = {
        { "version 1, end mark",
            "SOURCETABLE 200 OK\r\nServer: x\r\nContent-Type: text/plain\r\n\r\n" + table + "ENDSOURCETABLE\r\n",
            true },
        { "version 1, no headers", "SOURCETABLE 200 OK\r\n" + table + "ENDSOURCETABLE\r\n", true },
        { "version 2, length", http_table(table), true },
        { "version 2, chunked",
            std::string("HTTP/1.1 200 OK\r\nContent-Type: gnss/sourcetable\r\nTransfer-Encoding: chunked\r\n\r\n")
                + "7\r\n" + chunked_body.substr(0, 7) + "\r\n" + hex(chunked_body.size() - 7) + "\r\n"
                + chunked_body.substr(7) + "\r\n0\r\n\r\n",
            true },
        { "closed without end mark", "SOURCETABLE 200 OK\r\n\r\n" + table, false },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedCaster caster([&](CasterConnection& connection) {
            connection.read_request();
            connection.send(c.reply);
            // With the connection held open, the client has to stop at the end mark, the length or
            // the last chunk. One that waited for the close would run into its ten-second limit
            // and return an error instead of the table.
            if (c.keep_open)
                connection.wait_peer_closed(20s);
        });
        TestApp app;
        auto const reply = sourcetable_command(app, settings_json("127.0.0.1", caster.port(), "", "user", "pass"));
        ASSERT_TRUE(reply.is_object()) << reply;
        ASSERT_EQ(reply.at("mountpoints").size(), 1u);
        json const& m = reply.at("mountpoints")[0];
        EXPECT_EQ(m.at("mountpoint"), "KIEL0");
        EXPECT_EQ(m.at("latitude"), 54.32);
        EXPECT_EQ(m.at("bitrate"), 3600);
        EXPECT_EQ(m.at("nmea"), false);
        EXPECT_EQ(reply.at("networks").size(), 1u);
        EXPECT_EQ(reply.at("casters").size(), 0u);
        EXPECT_EQ(reply.at("skipped"), 0);
        // A single request must be enough, even when the answer comes in the version 1 form.
        ASSERT_EQ(caster.requests().size(), 1u);
        EXPECT_TRUE(caster.requests()[0].starts_with("GET / HTTP/1.1\r\n")) << caster.requests()[0];
        // Basic credentials are the Base64 form of "user:pass".
        EXPECT_NE(caster.requests()[0].find("Authorization: Basic dXNlcjpwYXNz\r\n"), std::string::npos);
    }
}

// Replies that are not a table fail with a sentence, never an empty list.
TEST(SourcetableCommand, RepliesThatAreNotATable)
{
    struct Case {
        char const* name;
        std::string reply;
        std::string expected;
    };
    // The s suffix matters for replies holding a zero byte: built from a plain literal, the string
    // would end there and lose the rest of the frame. D3 is the preamble of an RTCM 3 frame, which
    // marks a stream even when no content type says so.
    Case const cases[] = {
        { "stream", "ICY 200 OK\r\n\xD3\x00\x13"s, ntrip::SOURCETABLE_STREAM_REPLY },
        { "stream over HTTP", "HTTP/1.1 200 OK\r\nContent-Type: gnss/data\r\n\r\n\xD3\x00"s,
            ntrip::SOURCETABLE_STREAM_REPLY },
        { "RTCM body", "HTTP/1.1 200 OK\r\n\r\n\xD3\x00\x13\x3E"s, ntrip::SOURCETABLE_STREAM_REPLY },
        { "credentials", "HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Basic\r\n\r\n", "Identifiants NTRIP refusés" },
        { "forbidden", "HTTP/1.1 403 Forbidden\r\n\r\n", "Accès refusé par le prestataire" },
        { "web page", "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\n\r\n<html></html>",
            ntrip::SOURCETABLE_WEB_PAGE_REPLY },
        { "web page, no type", "HTTP/1.1 200 OK\r\n\r\n  <!DOCTYPE html><html>", ntrip::SOURCETABLE_WEB_PAGE_REPLY },
        { "something else", "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\n\r\nHello\r\n",
            ntrip::SOURCETABLE_OTHER_REPLY },
        { "unexpected", "SPAM 42\r\n\r\n", "Réponse caster inattendue: SPAM 42" },
        { "silence then close", "", "Aucune réponse du caster" },
        { "broken chunks", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n",
            "Table des sources illisible: découpage HTTP invalide" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedCaster caster([&](CasterConnection& connection) {
            connection.read_request();
            connection.send(c.reply);
        });
        TestApp app;
        EXPECT_EQ(sourcetable_command(app, settings_json("127.0.0.1", caster.port(), "")), json(c.expected));
    }
}

TEST(SourcetableCommand, SettingsAndConnectionFailures)
{
    TestApp app;
    // A host made of blanks counts as missing and is refused with its own sentence, not as a
    // failed connection.
    EXPECT_EQ(sourcetable_command(app, settings_json(" ", 2101, "")), json("Serveur NTRIP manquant"));
    // Nothing is expected to listen on port 1 of loopback, so the attempt is refused. The check
    // covers the fixed start of the sentence and leaves the reason after it free.
    auto const refused = sourcetable_command(app, settings_json("127.0.0.1", 1, ""));
    ASSERT_TRUE(refused.is_string());
    EXPECT_TRUE(refused.get<std::string>().starts_with("Connexion impossible au caster: ")) << refused;
}

// A table that never ends and one over the size limit, at the product's
// limits: ten seconds, four megabytes.
TEST(SourcetableCommand, TimeAndSizeLimits)
{
    ScriptedCaster endless([](CasterConnection& c) {
        c.read_request();
        c.send("SOURCETABLE 200 OK\r\n\r\n");
        // One valid record every half second keeps data coming, so a time-out on silence would not
        // fire and the limit on the whole exchange must. About 20 records of 111 bytes arrive in
        // ten seconds, far below the size limit.
        while (!c.stopping() && c.send(std::string(GOOD_STR) + "\r\n"))
            c.idle(500ms);
    });
    TestApp app;
    auto const started = Clock::now();
    EXPECT_EQ(sourcetable_command(app, settings_json("127.0.0.1", endless.port(), "")),
        json("Table des sources trop lente: incomplète après 10 s"));
    auto const took = Clock::now() - started;
    // The lower bound catches a client that gives up early; the upper one leaves two seconds for
    // scheduling delays.
    EXPECT_GE(took, 10s);
    EXPECT_LT(took, 12s);

    ScriptedCaster huge([](CasterConnection& c) {
        c.read_request();
        std::string block;
        while (block.size() < 64 * 1024)
            block += std::string(GOOD_STR) + "\r\n";
        c.send("SOURCETABLE 200 OK\r\n\r\n");
        // Blocks of whole, valid records go out without a pause, so size is the one thing wrong
        // with this table. Each block is 591 lines of 111 bytes, 65601 bytes, and the loop stops
        // after 80 of them, well past four megabytes, if the client has not hung up before.
        for (std::size_t sent = 0; sent < 5 * 1024 * 1024 && !c.stopping() && c.send(block); sent += block.size()) { }
    });
    EXPECT_EQ(sourcetable_command(app, settings_json("127.0.0.1", huge.port(), "")),
        json("Table des sources trop volumineuse: plus de 4 Mo"));
}

}
