#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "result.h"

namespace ntrip {

// One caster connection as the console describes it.
struct NtripSettings {
    std::string host;
    std::uint16_t port { 0 };
    std::string mountPoint;
    std::string username;
    std::string password; // secret: never put it in an event, a log or a message
    bool sendNmeaGga { false };
    bool useTls { false };
};

// Reads the JSON form. Every member is required with its exact type;
// other members are ignored. The failure names the offending member.
app::Result<NtripSettings> decode_ntrip_settings(app::json const& value);

// The cleaned copy every later step works on.
NtripSettings normalizeNtripSettings(NtripSettings settings);

// Refuses a record that cannot name a stream, or whose host or mountpoint
// holds a control character (it would break the request's lines); the
// text is for the user.
app::Status validateNtripSettings(NtripSettings const& settings);

// The request that opens a stream on the caster, CR LF line ends.
std::string buildCasterRequest(NtripSettings const& settings);

// RFC 4648 Base64, standard alphabet, "=" padding, no line breaks.
std::string base64_encode(std::string_view bytes);

}
