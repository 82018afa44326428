// Feeds arbitrary bytes to the RTCM frame extraction in reads of varying
// sizes and checks what it promises: every frame is whole and carries a
// good CRC, and what stays buffered is short or one incomplete frame.

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "ntrip/rtcm_frames.h"

namespace {

// Written apart from the product's table-driven version on purpose.
std::uint32_t crc24q_bitwise(std::uint8_t const* data, std::size_t size)
{
    std::uint32_t crc = 0;
    for (std::size_t i = 0; i < size; ++i) {
        crc ^= static_cast<std::uint32_t>(data[i]) << 16;
        for (int bit = 0; bit < 8; ++bit) {
            crc <<= 1;
            if (crc & 0x1000000)
                crc ^= 0x864CFB;
        }
    }
    return crc & 0xFFFFFF;
}

void check(bool condition)
{
    if (!condition)
        std::abort();
}

std::size_t frame_length(std::uint8_t const* bytes)
{
    return ((static_cast<std::size_t>(bytes[1]) & 3) << 8 | bytes[2]) + 6;
}

}

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size)
{
    if (size < 1)
        return 0;
    // The first byte picks how the rest is cut into reads.
    std::size_t const step = 1 + data[0] * 17;
    data += 1;
    size -= 1;

    std::vector<std::uint8_t> buffer;
    std::uint64_t crc_errors = 0;
    std::uint64_t previous_errors = 0;
    for (std::size_t at = 0; at < size; at += step) {
        std::size_t const n = std::min(step, size - at);
        buffer.insert(buffer.end(), data + at, data + at + n);
        auto const frames = ntrip::extractRtcmFrames(buffer, crc_errors);
        check(crc_errors >= previous_errors);
        previous_errors = crc_errors;
        for (auto const& frame : frames) {
            check(frame.size() >= ntrip::RTCM_MIN_FRAME_LENGTH && frame.size() <= ntrip::RTCM_MAX_FRAME_LENGTH);
            check(frame[0] == 0xD3 && (frame[1] & 0xFC) == 0 && frame_length(frame.data()) == frame.size());
            std::uint32_t const carried = static_cast<std::uint32_t>(frame[frame.size() - 3]) << 16
                | static_cast<std::uint32_t>(frame[frame.size() - 2]) << 8 | frame[frame.size() - 1];
            check(crc24q_bitwise(frame.data(), frame.size() - 3) == carried);
            check(ntrip::crc24q(frame) == crc24q_bitwise(frame.data(), frame.size()));
            std::string const line = ntrip::injection_line(frame, 999999);
            // "RTCM len=" + n + " seq=999999 ack=0 hex=" + two digits per byte.
            check(line.size() == 9 + std::to_string(frame.size()).size() + 22 + 2 * frame.size());
        }
        bool const short_rest = buffer.size() < ntrip::RTCM_MIN_FRAME_LENGTH;
        bool const one_incomplete = !buffer.empty() && buffer[0] == 0xD3 && buffer.size() >= 3
            && (buffer[1] & 0xFC) == 0 && buffer.size() < frame_length(buffer.data());
        check(short_rest || one_incomplete);
    }
    return 0;
}
