// Correction settings as the page sends them (JSON text): decoding, the
// clean-up, the validation and the request sent to the caster. Checks that
// a refusal names a member, that decoded settings read back from their JSON
// form, that the clean-up leaves no blanks at the ends, and that a request
// for settings that pass validation has exactly its fixed lines, with the
// credentials readable from its Base64.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_support.h"
#include "ntrip/ntrip_settings.h"

namespace {

using app::json;
using fuzz::check;

// Splits at CR LF pairs only; a lone CR or LF stays inside its line. "A\r\n\r\n" gives "A" and an
// empty line, and text after the last pair fails the check. The views point into the argument,
// which must outlive them.
std::vector<std::string_view> crlf_lines(std::string_view text)
{
    std::vector<std::string_view> lines;
    for (;;) {
        std::size_t const end = text.find("\r\n");
        if (end == std::string_view::npos) {
            check(text.empty(), "the request ends with a line end");
            return lines;
        }
        lines.push_back(text.substr(0, end));
        text.remove_prefix(end + 2);
    }
}

// A decoder independent of the code under test. Each character adds six bits and a byte is taken
// once eight are waiting: "TWE=" gives "M" after two characters with four bits left, then "a"
// after the third with two left, which the padding drops.
std::string base64_decode(std::string_view text)
{
    static constexpr std::string_view ALPHABET = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    check(text.size() % 4 == 0, "Base64 comes in groups of four");
    std::string out;
    std::uint32_t bits = 0;
    int count = 0;
    for (char const c : text) {
        if (c == '=')
            break;
        std::size_t const v = ALPHABET.find(c);
        check(v != std::string_view::npos, "Base64 uses its alphabet");
        // Older bits are shifted out of the top unused: at most twelve are ever waiting, and the
        // mask below removes those already written.
        bits = bits << 6 | static_cast<std::uint32_t>(v);
        count += 6;
        if (count >= 8) {
            count -= 8;
            out += static_cast<char>((bits >> count) & 0xFF);
        }
    }
    return out;
}

// Looks at whole code points rather than bytes, because white space outside ASCII takes several
// bytes. Empty text has no ends and is answered first.
bool blank_at_ends(std::string_view text)
{
    if (text.empty())
        return false;
    std::size_t length = 0;
    return fuzz::is_white_space(fuzz::first_code_point(text, length))
        || fuzz::is_white_space(fuzz::last_code_point(text, length));
}

bool has_line_break(std::string_view text) { return text.find_first_of("\r\n") != std::string_view::npos; }

}

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size)
{
    // The last argument turns parse exceptions off, so text that is not JSON gives a discarded
    // value and the input is dropped.
    json const value = json::parse(std::string_view(reinterpret_cast<char const*>(data), size), nullptr, false);
    if (value.is_discarded())
        return 0;
    auto const decoded = ntrip::decode_ntrip_settings(value);
    if (!decoded) {
        // Either the value was no object at all, or the message ends with a closing quote, as it
        // does after a quoted member name.
        check(decoded.error() == "expected an object" || decoded.error().ends_with("\""), "a refusal names the member");
        return 0;
    }
    // Written from the decoded fields, not from the input, so members that were left out now
    // appear with the values decoding gave them, and reading them again must change nothing.
    json const written { { "host", decoded->host }, { "port", decoded->port }, { "mountPoint", decoded->mountPoint },
        { "username", decoded->username }, { "password", decoded->password }, { "sendNmeaGga", decoded->sendNmeaGga },
        { "useTls", decoded->useTls } };
    auto const reread = ntrip::decode_ntrip_settings(written);
    check(reread && reread->host == decoded->host && reread->port == decoded->port
            && reread->mountPoint == decoded->mountPoint && reread->username == decoded->username
            && reread->password == decoded->password && reread->sendNmeaGga == decoded->sendNmeaGga
            && reread->useTls == decoded->useTls,
        "settings read back from their JSON form");

    ntrip::NtripSettings const settings = ntrip::normalizeNtripSettings(*decoded);
    check(settings.port != 0, "port 0 is never used");
    check(!blank_at_ends(settings.host) && !blank_at_ends(settings.username) && !blank_at_ends(settings.password),
        "no blanks at the ends after the clean-up");
    check(!settings.mountPoint.starts_with('/'), "the mountpoint has no leading slash");
    // The JSON parser accepts only valid UTF-8, so invalid text here would mean the clean-up cut
    // through a character.
    check(fuzz::is_valid_utf8(settings.host) && fuzz::is_valid_utf8(settings.mountPoint),
        "the clean-up keeps valid text valid");

    auto const valid = ntrip::validateNtripSettings(settings);
    if (!valid) {
        check(fuzz::is_valid_utf8(valid.error()), "the refusal is valid UTF-8");
        return 0;
    }
    check(!settings.host.empty() && !settings.mountPoint.empty(), "accepted settings name a stream");
    // Both values go into the request as they are, where a line break would start a new header
    // line. The user name and password need no such check, because Base64 encodes any break they
    // hold.
    check(!has_line_break(settings.host) && !has_line_break(settings.mountPoint),
        "accepted settings cannot add lines to the request");

    std::string const request = ntrip::buildCasterRequest(settings);
    auto const lines = crlf_lines(request);
    // One of the two is enough: a user name without a password still sends the header.
    bool const credentials = !settings.username.empty() || !settings.password.empty();
    // The request line, the host header, four fixed headers and the closing blank line make seven;
    // credentials add an eighth.
    check(lines.size() == (credentials ? 8u : 7u), "the request has its fixed lines");
    check(lines[0] == "GET /" + settings.mountPoint + " HTTP/1.1", "the request line names the mountpoint");
    check(lines[1] == "Host: " + settings.host, "the host header holds the host alone");
    check(lines[2] == "Ntrip-Version: Ntrip/2.0" && lines[3] == "User-Agent: NTRIP CorvelStelo/1.0"
            && lines[4] == "Accept: */*" && lines[5] == "Connection: keep-alive",
        "the fixed headers");
    // The empty last element comes from two CR LF pairs in a row, which is how HTTP ends the
    // headers.
    check(lines.back().empty(), "a blank line ends the request");
    if (credentials) {
        std::string_view const auth = lines[6];
        check(auth.starts_with("Authorization: Basic "), "the credentials header");
        // The prefix "Authorization: Basic " is 21 characters long. The joined text is compared
        // whole, so a colon inside the user name causes no ambiguity.
        check(base64_decode(auth.substr(21)) == settings.username + ":" + settings.password,
            "the credentials read back from Base64");
    }
    return 0;
}
