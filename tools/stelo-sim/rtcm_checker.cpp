/*
 * Checks text lines that carry RTCM frames in hex and derives the simulated fix quality from how
 * steadily good ones arrive. accept() goes from the text layout through length, hex and frame
 * header to the CRC, and the first check that fails decides the verdict. Only a good frame updates
 * the sequence, station and timing state that live(), fix_quality() and correction_age() read.
 * Callers must pass `now` in seconds from one clock throughout.
 */
#include "rtcm_checker.h"

#include <charconv>
#include <string>
#include <vector>

#include "rtcm_frames.h"

namespace sim {

namespace {

int hex_value(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

// The value of "key=" when `token` is that pair and the value is all digits.
std::optional<std::uint64_t> number_after(std::string_view token, std::string_view key)
{
    if (!token.starts_with(key))
        return std::nullopt;
    token.remove_prefix(key.size());
    // At most nine digits, so the value stays below a billion and fits the 32-bit sequence number
    // made from it later.
    if (token.empty() || token.size() > 9)
        return std::nullopt;
    std::uint64_t value = 0;
    auto const [end, ec] = std::from_chars(token.data(), token.data() + token.size(), value);
    // Parsing must use up the whole token, so "12x" is refused.
    if (ec != std::errc() || end != token.data() + token.size())
        return std::nullopt;
    return value;
}

// Runs of spaces count as one separator. The pieces are views into `line` and live no longer than
// its text.
std::vector<std::string_view> split_spaces(std::string_view line)
{
    std::vector<std::string_view> out;
    std::size_t pos = 0;
    while (pos < line.size()) {
        auto const start = line.find_first_not_of(' ', pos);
        if (start == std::string_view::npos)
            break;
        auto end = line.find(' ', start);
        if (end == std::string_view::npos)
            end = line.size();
        out.push_back(line.substr(start, end - start));
        pos = end;
    }
    return out;
}

// Reads bits from the highest of each byte down. Bit 24 is the first after the three header bytes:
// with bytes 0x3E 0xD0 there, twelve bits give 0x3ED, type 1005. The caller makes sure the frame
// is long enough.
unsigned bits(std::vector<std::uint8_t> const& frame, std::size_t first_bit, unsigned count)
{
    unsigned value = 0;
    for (unsigned i = 0; i < count; ++i) {
        std::size_t const bit = first_bit + i;
        value = value << 1 | ((frame[bit / 8] >> (7 - bit % 8)) & 1u);
    }
    return value;
}

// Message types whose twelve bits after the type are the reference station.
bool carries_station_id(int type)
{
    return (type >= 1001 && type <= 1012) || type == 1005 || type == 1006 || type == 1033
        || (type >= 1071 && type <= 1137);
}

}

char const* verdict_name(RtcmVerdict v)
{
    switch (v) {
    case RtcmVerdict::Good: return "good";
    case RtcmVerdict::Malformed: return "malformed";
    case RtcmVerdict::BadLength: return "bad_length";
    case RtcmVerdict::BadHex: return "bad_hex";
    case RtcmVerdict::BadFrame: return "bad_frame";
    case RtcmVerdict::BadCrc: return "bad_crc";
    }
    return "";
}

// A bare "RTCM" counts too, so that accept() can record it as malformed; "RTCMX" doesn't.
bool is_rtcm_line(std::string_view line) { return line == "RTCM" || line.starts_with("RTCM "); }

RtcmVerdict RtcmChecker::accept(std::string_view line, double now)
{
    // Every return goes through here, so a rejected line raises both the total and the counter of
    // its own reason.
    auto verdict = [&](RtcmVerdict v) {
        if (v != RtcmVerdict::Good)
            ++m_counters.bad;
        switch (v) {
        case RtcmVerdict::Good: break;
        case RtcmVerdict::Malformed: ++m_counters.malformed; break;
        case RtcmVerdict::BadLength: ++m_counters.bad_length; break;
        case RtcmVerdict::BadHex: ++m_counters.bad_hex; break;
        case RtcmVerdict::BadFrame: ++m_counters.bad_frame; break;
        case RtcmVerdict::BadCrc: ++m_counters.bad_crc; break;
        }
        return v;
    };

    auto const tokens = split_spaces(line);
    if (tokens.size() != 5 || tokens[0] != "RTCM")
        return verdict(RtcmVerdict::Malformed);
    auto const len = number_after(tokens[1], "len=");
    auto const seq = number_after(tokens[2], "seq=");
    auto const ack = number_after(tokens[3], "ack=");
    if (!len || !seq || !ack || *seq >= ntrip::RTCM_SEQ_MODULUS || !tokens[4].starts_with("hex="))
        return verdict(RtcmVerdict::Malformed);
    std::string_view const hex = tokens[4].substr(4);

    // Two hex digits per byte also makes the text length even, so the loop below can read hex[i +
    // 1].
    if (*len < ntrip::RTCM_MIN_FRAME_LENGTH || *len > ntrip::RTCM_MAX_FRAME_LENGTH || hex.size() != 2 * *len)
        return verdict(RtcmVerdict::BadLength);
    std::vector<std::uint8_t> frame;
    frame.reserve(*len);
    for (std::size_t i = 0; i < hex.size(); i += 2) {
        int const high = hex_value(hex[i]);
        int const low = hex_value(hex[i + 1]);
        if (high < 0 || low < 0)
            return verdict(RtcmVerdict::BadHex);
        frame.push_back(static_cast<std::uint8_t>(high << 4 | low));
    }
    // The length is ten bits, the low two of byte 1 and all of byte 2: 0x01 0x2C means 300, for a
    // frame of 306 bytes with 3 of header and 3 of CRC. Matching it to the real size keeps the CRC
    // reads below in range.
    std::size_t const payload = (frame[1] & 3u) << 8 | frame[2];
    if (frame[0] != 0xD3 || frame[1] >= 4 || payload + 6 != frame.size())
        return verdict(RtcmVerdict::BadFrame);
    std::uint32_t const crc
        = std::uint32_t(frame[payload + 3]) << 16 | std::uint32_t(frame[payload + 4]) << 8 | frame[payload + 5];
    // The CRC covers the header as well as the payload, but not its own three bytes.
    if (ntrip::crc24q(std::span(frame.data(), payload + 3)) != crc)
        return verdict(RtcmVerdict::BadCrc);

    auto const this_seq = static_cast<std::uint32_t>(*seq);
    // The first good frame has nothing to compare with. Rejected frames don't move last_seq, so
    // one lost to a bad CRC shows as a gap at the next good frame; several missing in a row count
    // as one gap.
    if (m_counters.last_seq && this_seq != ntrip::next_seq(*m_counters.last_seq))
        ++m_counters.seq_gaps;
    m_counters.last_seq = this_seq;
    ++m_counters.good;
    m_counters.good_bytes += frame.size();
    // Type and station take twelve bits each, exactly three bytes. A type without a station leaves
    // the last known one in place.
    if (payload >= 3) {
        int const type = static_cast<int>(bits(frame, 24, 12));
        m_counters.last_message_type = type;
        if (carries_station_id(type))
            m_counters.station_id = static_cast<int>(bits(frame, 36, 12));
    }
    // Must come before m_last_good is updated: afterwards live() would already see this frame, and
    // a run would not restart after a silence.
    if (!live(now))
        m_run_start = now;
    m_last_good = now;
    return verdict(RtcmVerdict::Good);
}

bool RtcmChecker::live(double now) const { return m_last_good && now - *m_last_good <= m_options.timeout_s; }

// Tests the longer run first, so quality climbs from 1 through 5 to 4 as the run grows. With
// thresholds of 5 s and 20 s, a run of 12 s gives 5. Once frames stop for longer than the timeout
// it falls straight to 1, and the next good frame starts a new run.
int RtcmChecker::fix_quality(double now) const
{
    if (!live(now))
        return 1;
    double const run = now - m_run_start;
    if (run >= m_options.fixed_after_s)
        return 4;
    if (run >= m_options.float_after_s)
        return 5;
    return 1;
}

// Empty before the first good frame and after the timeout, so a returned age doesn't exceed
// timeout_s.
std::optional<double> RtcmChecker::correction_age(double now) const
{
    if (!live(now))
        return std::nullopt;
    return now - *m_last_good;
}

}
