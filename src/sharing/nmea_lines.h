#pragma once

// The antenna's received bytes as lines, and the checks a line passes
// before anything is shared: an NMEA 0183 sentence of printable ASCII with
// a checksum that matches.

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace sharing {

// No sentence is this long (NMEA's own limit is 82 characters; the
// antenna's proprietary ones stay well under it): a longer run without a
// line break is noise and is dropped whole.
inline constexpr std::size_t MAX_LINE_BYTES = 512;

// Cuts bytes into lines at CR or LF; a line split across reads is joined.
class LineSplitter {
public:
    // Calls `line` for every complete, non-empty line, without its break.
    void push(std::span<std::uint8_t const> bytes, std::function<void(std::string_view)> const& line);

private:
    std::string m_partial;
    bool m_overlong = false; // dropping until the next break
};

// One checked sentence: its address ("GPGGA", "PFEC") and the fields after
// it, as views into the line it came from.
struct Sentence {
    std::string_view address;
    std::vector<std::string_view> fields; // fields[0] is the first after the address
    std::string_view body; // between "$" and "*"
};

// The XOR of the characters of `body`.
std::uint8_t nmea_checksum(std::string_view body);

// `line` when it is "$" body "*" two hex digits (anything after them
// ignored), printable ASCII, and the checksum matches; otherwise nullopt.
std::optional<Sentence> parse_sentence(std::string_view line);

// "$" body "*" checksum CR LF, appended to `out`.
void append_sentence(std::string& out, std::string_view body);

}
