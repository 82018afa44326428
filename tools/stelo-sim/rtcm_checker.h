#pragma once

// The antenna's side of correction injection: reads the RTCM injection line
// the host writes, checks it, counts good and bad frames, and turns a steady
// flow of good corrections into an RTK float then fixed solution.

#include <cstdint>
#include <optional>
#include <string_view>

namespace sim {

enum class RtcmVerdict {
    Good,
    Malformed, // not "RTCM len=… seq=… ack=… hex=…"
    BadLength, // hex digits do not make len bytes, or len outside 6..1029
    BadHex, // a character that is not a hexadecimal digit
    BadFrame, // no preamble, reserved bits set, or header length differs from len
    BadCrc, // CRC-24Q mismatch
};

char const* verdict_name(RtcmVerdict v);

struct RtcmCounters {
    std::uint64_t good = 0;
    std::uint64_t bad = 0;
    std::uint64_t malformed = 0;
    std::uint64_t bad_length = 0;
    std::uint64_t bad_hex = 0;
    std::uint64_t bad_frame = 0;
    std::uint64_t bad_crc = 0;
    std::uint64_t good_bytes = 0;
    // Sequence numbers that did not follow the previous line (frames the host
    // could not deliver, or lost on the way).
    std::uint64_t seq_gaps = 0;
    std::optional<std::uint32_t> last_seq;
    std::optional<int> last_message_type;
    std::optional<int> station_id;
};

struct RtkOptions {
    // Seconds of continuous good corrections before a float, then a fixed
    // solution; seconds without a good frame before falling back to GNSS.
    double float_after_s = 2.0;
    double fixed_after_s = 10.0;
    double timeout_s = 5.0;
};

// True for lines that claim to be an injection line ("RTCM" first word).
bool is_rtcm_line(std::string_view line);

class RtcmChecker {
public:
    explicit RtcmChecker(RtkOptions options = {})
        : m_options(options)
    {
    }

    RtkOptions const& options() const { return m_options; }

    // Checks one line received at `now` (seconds, monotonic) and counts it.
    RtcmVerdict accept(std::string_view line, double now);

    RtcmCounters const& counters() const { return m_counters; }
    void reset_counters() { m_counters = {}; }

    // GGA fix quality at `now`: 1 (GNSS), 5 (RTK float) or 4 (RTK fixed).
    int fix_quality(double now) const;
    // Seconds since the last good frame while corrections are live.
    std::optional<double> correction_age(double now) const;

private:
    bool live(double now) const;

    RtkOptions m_options;
    RtcmCounters m_counters;
    std::optional<double> m_last_good;
    double m_run_start = 0;
};

}
