/*
 * Follows caster settings from JSON to the text sent to the caster. Decoding refuses missing or
 * mistyped members, normalizing trims text and raises a zero port, validating names what is still
 * wrong, and the request builder writes its input out as it stands. The settings tests run tables
 * of cases, with SCOPED_TRACE naming the failing row. The last two tests cover the base64, lossy
 * UTF-8 and trimming helpers on their own.
 */
#include <gtest/gtest.h>

#include "lib/utf8_text.h"
#include "ntrip/ntrip_settings.h"

namespace {

using app::json;
using ntrip::NtripSettings;

// Returns a complete object that decodes as it stands. The decoder cases each change one member of
// a fresh copy, so a refusal can only come from that member.
json valid_settings()
{
    return json { { "host", "caster.example" }, { "port", 2101 }, { "mountPoint", "MOUNT" }, { "username", "user" },
        { "password", "secret" }, { "sendNmeaGga", true }, { "useTls", false } };
}

TEST(DecodeNtripSettings, RefusesMissingOrMistypedMembers)
{
    struct Case {
        char const* name;
        char const* member;
        json value; // null json with remove=true means "absent"
        bool remove;
        char const* error; // nullptr: accepted
    };
    // The port rows sit on both sides of the 16-bit limits: 0 and 65535 pass, -1 and 70000 do not.
    // Zero is legal at this stage because normalizing later turns it into 1.
    Case const cases[] = {
        { "extra member ignored", "providerId", "rtk2go", false, nullptr },
        { "port 0 accepted", "port", 0, false, nullptr },
        { "port 65535 accepted", "port", 65535, false, nullptr },
        { "port 70000", "port", 70000, false, "integer out of range 0 to 65535 for member \"port\"" },
        { "negative port", "port", -1, false, "integer out of range 0 to 65535 for member \"port\"" },
        { "port with a fraction", "port", 2101.5, false, "expected an integer for member \"port\"" },
        { "port as text", "port", "2101", false, "expected an integer for member \"port\"" },
        { "host as number", "host", 3, false, "expected a string for member \"host\"" },
        { "username null", "username", nullptr, false, "expected a string for member \"username\"" },
        { "boolean as 1", "useTls", 1, false, "expected a boolean for member \"useTls\"" },
        { "boolean as text", "sendNmeaGga", "true", false, "expected a boolean for member \"sendNmeaGga\"" },
        { "missing password", "password", nullptr, true, "missing member \"password\"" },
        { "missing mountPoint", "mountPoint", nullptr, true, "missing member \"mountPoint\"" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        json settings = valid_settings();
        // Absent and null are different faults: an erased password gives "missing member", while a
        // username that is present but null gives "expected a string". The value alone could not
        // tell the two apart, hence the flag.
        if (c.remove)
            settings.erase(c.member);
        else
            settings[c.member] = c.value;
        auto decoded = ntrip::decode_ntrip_settings(settings);
        if (c.error) {
            // Has to be an ASSERT, because the next lines read error(), which only a refused
            // result holds.
            ASSERT_FALSE(decoded);
            EXPECT_EQ(decoded.error(), c.error);
            // "secret" is the password in valid_settings(), so an error text that quoted the
            // settings would be caught here.
            EXPECT_EQ(decoded.error().find("secret"), std::string::npos);
        } else {
            // The streamed error() is evaluated only when the expectation fails, so it is not read
            // from a successful result.
            EXPECT_TRUE(decoded) << decoded.error();
        }
    }
}

TEST(NormalizeNtripSettings, CleansEachMember)
{
    // The want_ members hold the normalized settings; error is what validation then says about
    // them, with nullptr for accepted.
    struct Case {
        char const* name;
        std::string host, mount, user, password;
        std::uint16_t port;
        std::string want_host, want_mount, want_user, want_password;
        std::uint16_t want_port;
        char const* error;
    };
    // Outer blanks go first, then leading slashes, with no second trim: " //AUTO " becomes
    // "//AUTO" and then "AUTO", while "/ AUTO" keeps the blank that its slash was hiding. A lone
    // "/" ends up empty and is refused as missing.
    Case const cases[] = {
        { "mount with blanks and slashes", "h", " //AUTO ", "", "", 2101, "h", "AUTO", "", "", 2101, nullptr },
        { "blank after the slash stays", "h", "/ AUTO", "", "", 2101, "h", " AUTO", "", "", 2101, nullptr },
        { "single slash is empty", "h", "/", "", "", 2101, "h", "", "", "", 2101, "Mountpoint NTRIP manquant" },
        { "port 0 becomes 1", "h", "M", "", "", 0, "h", "M", "", "", 1, nullptr },
        { "blank host", "   ", "M", "", "", 2101, "", "M", "", "", 2101, "Serveur NTRIP manquant" },
        { "both empty: host reported", "", "", "", "", 2101, "", "", "", "", 2101, "Serveur NTRIP manquant" },
        // U+00A0 and U+3000 are white space too, not only ASCII blanks.
        { "unicode white space trimmed",
            "\xC2\xA0"
            "caster\t",
            "M\xE3\x80\x80", " u ", "\npw ", 2101, "caster", "M", "u", "pw", 2101, nullptr },
        { "inner blanks stay", "h", "MY MOUNT", "a b", "c d", 2101, "h", "MY MOUNT", "a b", "c d", 2101, nullptr },
        // An inner line break would add a header line of its own to the request.
        { "line break in host", "caster.\norg", "M", "", "", 2101, "caster.\norg", "M", "", "", 2101,
            "Serveur NTRIP invalide" },
        { "header in mountpoint", "h", "M HTTP/1.1\r\nX-A: 1", "", "", 2101, "h", "M HTTP/1.1\r\nX-A: 1", "", "", 2101,
            "Mountpoint NTRIP invalide" },
        { "other control in mountpoint", "h", "M\x7F", "", "", 2101, "h", "M\x7F", "", "", 2101,
            "Mountpoint NTRIP invalide" },
        { "line breaks in credentials are sent encoded", "h", "M", "u\nv", "p\rq", 2101, "h", "M", "u\nv", "p\rq", 2101,
            nullptr },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        // Filled by position, and the port comes second here although it is last among the inputs
        // of Case. Swapping two of the strings would still compile, so a change in member order
        // has to be followed here by hand.
        NtripSettings in { c.host, c.port, c.mount, c.user, c.password, false, false };
        NtripSettings out = ntrip::normalizeNtripSettings(in);
        EXPECT_EQ(out.host, c.want_host);
        EXPECT_EQ(out.port, c.want_port);
        EXPECT_EQ(out.mountPoint, c.want_mount);
        EXPECT_EQ(out.username, c.want_user);
        EXPECT_EQ(out.password, c.want_password);
        // Validation gets the normalized copy, not the input. That is why a host of three blanks
        // is reported as missing: it is already empty by now.
        auto valid = ntrip::validateNtripSettings(out);
        if (c.error) {
            ASSERT_FALSE(valid);
            EXPECT_EQ(valid.error(), c.error);
        } else {
            EXPECT_TRUE(valid);
        }
    }
}

TEST(BuildCasterRequest, ExactText)
{
    NtripSettings s { "caster.example", 2102, "MOUNT", "", "", false, false };
    // Without user and password there is no Authorization line at all. The port, 2102 here, does
    // not appear in the Host line.
    EXPECT_EQ(ntrip::buildCasterRequest(s),
        "GET /MOUNT HTTP/1.1\r\n"
        "Host: caster.example\r\n"
        "Ntrip-Version: Ntrip/2.0\r\n"
        "User-Agent: NTRIP CorvelStelo/1.0\r\n"
        "Accept: */*\r\n"
        "Connection: keep-alive\r\n"
        "\r\n");

    // The encoded text is "user:secret". The header comes last, just before the blank line that
    // ends the request.
    s.username = "user";
    s.password = "secret";
    EXPECT_TRUE(ntrip::buildCasterRequest(s).ends_with(
        "Connection: keep-alive\r\nAuthorization: Basic dXNlcjpzZWNyZXQ=\r\n\r\n"));

    // A password alone still authenticates, as ":" followed by it.
    s.username = "";
    EXPECT_TRUE(ntrip::buildCasterRequest(s).ends_with("Authorization: Basic OnNlY3JldA==\r\n\r\n"));

    // The mountpoint goes out as typed, without percent-encoding.
    s.mountPoint = " AUTO é";
    EXPECT_TRUE(ntrip::buildCasterRequest(s).starts_with("GET / AUTO é HTTP/1.1\r\n"));
}

TEST(Base64, Rfc4648Vectors)
{
    // Inputs of zero to six bytes go through each padding length twice. The last row has bytes
    // above 0x7F, which would spill into neighbouring digits if they were shifted as negative
    // chars, and its 0xFF also yields the digit "/".
    std::pair<char const*, char const*> const vectors[] = {
        { "", "" },
        { "f", "Zg==" },
        { "fo", "Zm8=" },
        { "foo", "Zm9v" },
        { "foob", "Zm9vYg==" },
        { "fooba", "Zm9vYmE=" },
        { "foobar", "Zm9vYmFy" },
        { "\xC3\xA9:\xFF", "w6k6/w==" },
    };
    for (auto const& [plain, encoded] : vectors)
        EXPECT_EQ(ntrip::base64_encode(plain), encoded) << plain;
}

TEST(Text, LossyUtf8AndTrim)
{
    // Passes pointer and size, so the bytes reach the decoder unchanged whatever their values.
    auto decode = [](std::string const& s) {
        return app::decode_utf8_lossy({ reinterpret_cast<std::uint8_t const*>(s.data()), s.size() });
    };
    EXPECT_EQ(decode("ICY 200 OK"), "ICY 200 OK");
    EXPECT_EQ(decode("caf\xC3\xA9"), "caf\xC3\xA9");
    // The literal is split because "b" is a hex digit: "\xFFb" would be read as one oversized
    // escape.
    EXPECT_EQ(decode("a\xFF"
                     "b"),
        "a\xEF\xBF\xBD"
        "b");
    EXPECT_EQ(decode("a\xE2\x82"
                     "b"),
        "a\xEF\xBF\xBD"
        "b"); // truncated sequence: one replacement
    // These bytes would spell U+D800. After 0xED no byte above 0x9F is valid, so each of the three
    // is replaced alone, unlike the truncated sequence above, whose two bytes made a valid start.
    EXPECT_EQ(decode("\xED\xA0\x80"), "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"); // surrogate
    // Overlong forms are no character: each byte becomes a replacement, so
    // "\xC0\xA0" never reads as a blank nor "\xC0\xAF" as a slash.
    EXPECT_EQ(decode("\xC0\xA0"), "\xEF\xBF\xBD\xEF\xBF\xBD");
    EXPECT_EQ(decode("/\xC0\xAF/"), "/\xEF\xBF\xBD\xEF\xBF\xBD/");
    EXPECT_EQ(decode("\xE0\x80\xA0"), "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD");
    EXPECT_EQ(decode("\xF0\x80\x80\xA0"), "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD");
    EXPECT_EQ(app::trim_unicode_whitespace("\xE2\x80\x83 x y\xC2\x85"), "x y");
    EXPECT_EQ(app::trim_unicode_whitespace("\xC3\xA9"), "\xC3\xA9");
    // Ill-formed bytes are not white space, even when their bits spell a
    // space's code point (no continuation check, overlong forms).
    using namespace std::string_view_literals;
    // The sv suffix keeps the full length of texts with a zero byte inside, which a plain pointer
    // would cut short. Decoded without checks, E3 00 80 would give U+3000 and C0 A0 would give
    // U+0020, so a trimmer that skipped the checks would remove them.
    for (std::string_view const text : { "\xE3\x00\x80"
                                         "x"sv,
             "\xC0\xA0"
             "x"sv,
             "\xE0\x80\xA0"
             "x"sv,
             "x\xC0\xA0"sv, "x\xE3\x00\x80"sv })
        EXPECT_EQ(app::trim_unicode_whitespace(text), text) << testing::PrintToString(text);
}

}
