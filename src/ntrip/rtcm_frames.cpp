/*
 * Finds RTCM frames in a growing byte buffer, checks their CRC and writes a frame as a text line.
 * extractRtcmFrames looks for the preamble, reads the length, compares crc24q with the carried
 * value and leaves an unfinished tail in the buffer, so the caller must append new bytes behind
 * that tail.
 */
#include "rtcm_frames.h"

#include <array>
#include <cstring>

namespace ntrip {

namespace {

constexpr std::uint32_t CRC24Q_POLY = 0x864CFB;
constexpr std::uint8_t PREAMBLE = 0xD3;

constexpr std::array<std::uint32_t, 256> make_crc_table()
{
    std::array<std::uint32_t, 256> table {};
    for (std::uint32_t byte = 0; byte < 256; ++byte) {
        std::uint32_t reg = byte << 16;
        for (int bit = 0; bit < 8; ++bit) {
            reg <<= 1;
            if (reg & 0x1000000)
                reg ^= CRC24Q_POLY;
        }
        // Bits pushed above bit 23 are not cleared in the loop: the test looks at bit 24 alone,
        // and this mask drops the rest.
        table[byte] = reg & 0xFFFFFF;
    }
    return table;
}

constexpr auto CRC_TABLE = make_crc_table();

}

std::uint32_t crc24q(std::span<std::uint8_t const> bytes)
{
    std::uint32_t crc = 0;
    for (std::uint8_t const b : bytes)
        crc = ((crc << 8) & 0xFFFFFF) ^ CRC_TABLE[((crc >> 16) ^ b) & 0xFF];
    return crc;
}

std::vector<RtcmFrame> extractRtcmFrames(std::vector<std::uint8_t>& buffer, std::uint64_t& crcErrors)
{
    std::vector<RtcmFrame> frames;
    std::uint8_t const* const data = buffer.data();
    std::size_t const size = buffer.size();
    // Bytes before `pos` are used or skipped; they leave the buffer in one
    // erase at the end so the scan stays linear.
    std::size_t pos = 0;
    while (size - pos >= RTCM_MIN_FRAME_LENGTH) {
        auto const* found = static_cast<std::uint8_t const*>(std::memchr(data + pos, PREAMBLE, size - pos));
        if (!found) {
            pos = size;
            break;
        }
        pos = static_cast<std::size_t>(found - data);
        if (size - pos < RTCM_MIN_FRAME_LENGTH)
            break;
        // The six high bits of the second byte are reserved as zero; a set
        // bit means this 0xD3 is not a preamble.
        if (data[pos + 1] >= 4) {
            ++pos;
            continue;
        }
        // The length is ten bits wide: 0x01 0x2C gives 300, and the 3 header and 3 CRC bytes make
        // a total of 306.
        std::size_t const payload = (static_cast<std::size_t>(data[pos + 1] & 3) << 8) | data[pos + 2];
        std::size_t const total = payload + 6;
        if (size - pos < total)
            break;
        // The CRC covers the header as well as the payload, so a damaged length is caught too.
        std::uint32_t const expected = crc24q({ data + pos, payload + 3 });
        std::uint8_t const* crc = data + pos + payload + 3;
        std::uint32_t const carried
            = static_cast<std::uint32_t>(crc[0]) << 16 | static_cast<std::uint32_t>(crc[1]) << 8 | crc[2];
        if (expected != carried) {
            ++crcErrors;
            // The length just read may itself be wrong, so jumping by total could pass over a good
            // frame that starts inside it.
            ++pos;
            continue;
        }
        // The frame is copied out, so it stays valid after the erase below.
        frames.emplace_back(data + pos, data + pos + total);
        pos += total;
    }
    buffer.erase(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(pos));
    return frames;
}

std::string injection_line(std::span<std::uint8_t const> frame, std::uint32_t seq)
{
    static constexpr char HEX[] = "0123456789ABCDEF";
    std::string line;
    line.reserve(frame.size() * 2 + 32);
    line += "RTCM len=";
    line += std::to_string(frame.size());
    line += " seq=";
    line += std::to_string(seq);
    line += " ack=0 hex=";
    for (std::uint8_t const b : frame) {
        line += HEX[b >> 4];
        line += HEX[b & 0x0F];
    }
    return line;
}

}
