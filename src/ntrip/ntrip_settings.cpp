/*
 * Takes caster settings from JSON to the text of the HTTP request. decode_ntrip_settings checks
 * the members and fills a record, normalizeNtripSettings cleans it, validateNtripSettings refuses
 * what cannot be requested, and buildCasterRequest writes the text. The last step copies host and
 * mountpoint in as they stand, so it depends on the two before it. No state is shared: each
 * function works on its arguments alone.
 */
#include "ntrip_settings.h"

#include "utf8_text.h"

namespace ntrip {

namespace {

// The reason comes first and the member follows in quotes, as in: missing member "port".
std::string member_refusal(std::string_view member, std::string_view what)
{
    std::string text(what);
    text += " \"";
    text += member;
    text += '"';
    return text;
}

app::Result<std::string> string_member(app::json const& object, char const* name)
{
    auto const it = object.find(name);
    if (it == object.end())
        return app::failure(member_refusal(name, "missing member"));
    if (!it->is_string())
        return app::failure(member_refusal(name, "expected a string for member"));
    return it->get<std::string>();
}

app::Result<bool> bool_member(app::json const& object, char const* name)
{
    auto const it = object.find(name);
    if (it == object.end())
        return app::failure(member_refusal(name, "missing member"));
    if (!it->is_boolean())
        return app::failure(member_refusal(name, "expected a boolean for member"));
    return it->get<bool>();
}

app::Result<std::uint16_t> port_member(app::json const& object, char const* name)
{
    auto const it = object.find(name);
    if (it == object.end())
        return app::failure(member_refusal(name, "missing member"));
    // A number written with a fraction ("2101.0") is a float in JSON terms
    // and is refused like text.
    if (!it->is_number_integer())
        return app::failure(member_refusal(name, "expected an integer for member"));
    // A value held as unsigned is compared as such, since one above the int64 range would turn
    // negative if read as signed. A signed one needs the lower bound too: -1 and 65536 are
    // refused, 0 and 65535 pass.
    bool const in_range = it->is_number_unsigned() ? it->get<std::uint64_t>() <= 65535
                                                   : it->get<std::int64_t>() >= 0 && it->get<std::int64_t>() <= 65535;
    if (!in_range)
        return app::failure(member_refusal(name, "integer out of range 0 to 65535 for member"));
    return static_cast<std::uint16_t>(it->get<std::uint64_t>());
}

}

app::Result<NtripSettings> decode_ntrip_settings(app::json const& value)
{
    if (!value.is_object())
        return app::failure("expected an object");
    // Members are checked in a fixed order and the first bad one ends the call, so an object with
    // several faults names just that one. Nothing is moved into settings until all have passed.
    NtripSettings settings;
    auto host = string_member(value, "host");
    if (!host)
        return app::failure(host.error());
    auto port = port_member(value, "port");
    if (!port)
        return app::failure(port.error());
    auto mount = string_member(value, "mountPoint");
    if (!mount)
        return app::failure(mount.error());
    auto username = string_member(value, "username");
    if (!username)
        return app::failure(username.error());
    auto password = string_member(value, "password");
    if (!password)
        return app::failure(password.error());
    auto gga = bool_member(value, "sendNmeaGga");
    if (!gga)
        return app::failure(gga.error());
    auto tls = bool_member(value, "useTls");
    if (!tls)
        return app::failure(tls.error());
    settings.host = std::move(*host);
    settings.port = *port;
    settings.mountPoint = std::move(*mount);
    settings.username = std::move(*username);
    settings.password = std::move(*password);
    settings.sendNmeaGga = *gga;
    settings.useTls = *tls;
    return settings;
}

NtripSettings normalizeNtripSettings(NtripSettings settings)
{
    settings.host = std::string(app::trim_unicode_whitespace(settings.host));
    // Port 0 cannot be connected to; the console's own clean-up does the same.
    if (settings.port == 0)
        settings.port = 1;
    // Only the slashes directly in front are dropped: a blank after them is
    // part of what the user typed and is kept.
    std::string_view mount = app::trim_unicode_whitespace(settings.mountPoint);
    // buildCasterRequest puts its own slash in front, so "//ABC" becomes "ABC" here. A mountpoint
    // of slashes alone ends up empty, which validateNtripSettings refuses.
    while (!mount.empty() && mount.front() == '/')
        mount.remove_prefix(1);
    // mount is a view, so its text is copied into a new string before the member it was cut from
    // is overwritten.
    settings.mountPoint = std::string(mount);
    settings.username = std::string(app::trim_unicode_whitespace(settings.username));
    settings.password = std::string(app::trim_unicode_whitespace(settings.password));
    return settings;
}

namespace {

// Control characters (a line feed above all) would end a line of the
// request early and let the rest pass for headers of its own.
bool has_control_character(std::string_view text)
{
    // Without the cast, a platform with signed char would see the bytes of an accented letter as
    // negative, hence below 0x20, and refuse the name.
    for (char const c : text)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
            return true;
    return false;
}

}

app::Status validateNtripSettings(NtripSettings const& settings)
{
    // The emptiness tests count on trimmed text: a host made of blanks alone would pass them.
    if (settings.host.empty())
        return app::failure("Serveur NTRIP manquant");
    if (settings.mountPoint.empty())
        return app::failure("Mountpoint NTRIP manquant");
    if (has_control_character(settings.host))
        return app::failure("Serveur NTRIP invalide");
    if (has_control_character(settings.mountPoint))
        return app::failure("Mountpoint NTRIP invalide");
    return {};
}

std::string buildCasterRequest(NtripSettings const& settings)
{
    std::string request;
    request += "GET /" + settings.mountPoint + " HTTP/1.1\r\n";
    // Casters behind virtual hosting expect the bare name, whatever the port.
    request += "Host: " + settings.host + "\r\n";
    request += "Ntrip-Version: Ntrip/2.0\r\n";
    request += "User-Agent: NTRIP CorvelStelo/1.0\r\n";
    request += "Accept: */*\r\n";
    request += "Connection: keep-alive\r\n";
    // Either one being set is enough: user "a" with no password encodes "a:" and sends "YTo=".
    // With both empty the header is left out.
    if (!settings.username.empty() || !settings.password.empty())
        request += "Authorization: Basic " + base64_encode(settings.username + ":" + settings.password) + "\r\n";
    request += "\r\n";
    return request;
}

std::string base64_encode(std::string_view bytes)
{
    static constexpr char ALPHABET[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    // Each started group of three bytes gives four characters, so 4 bytes reserve (4 + 2) / 3 * 4
    // = 8.
    out.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        // The casts to uint8_t keep bytes from 0x80 up from being sign-extended over their
        // neighbours. "abc" gives 0x616263, whose four groups of six bits are 24, 22, 9 and 35, or
        // "YWJj".
        std::uint32_t const v = static_cast<std::uint8_t>(bytes[i]) << 16 | static_cast<std::uint8_t>(bytes[i + 1]) << 8
            | static_cast<std::uint8_t>(bytes[i + 2]);
        out += ALPHABET[(v >> 18) & 63];
        out += ALPHABET[(v >> 12) & 63];
        out += ALPHABET[(v >> 6) & 63];
        out += ALPHABET[v & 63];
    }
    std::size_t const rest = bytes.size() - i;
    // One byte fills the first digit and two bits of the second; the other four bits are zero. "a"
    // gives "YQ==".
    if (rest == 1) {
        std::uint32_t const v = static_cast<std::uint8_t>(bytes[i]) << 16;
        out += ALPHABET[(v >> 18) & 63];
        out += ALPHABET[(v >> 12) & 63];
        out += "==";
    } else if (rest == 2) {
        std::uint32_t const v
            = static_cast<std::uint8_t>(bytes[i]) << 16 | static_cast<std::uint8_t>(bytes[i + 1]) << 8;
        out += ALPHABET[(v >> 18) & 63];
        out += ALPHABET[(v >> 12) & 63];
        out += ALPHABET[(v >> 6) & 63];
        out += '=';
    }
    return out;
}

}
