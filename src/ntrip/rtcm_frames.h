#pragma once

// Self-contained on purpose (no <expected>): the fuzz target builds this
// file alone with clang.

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace ntrip {

// One RTCM 3 frame, preamble to last CRC byte: 6 to 1029 bytes.
using RtcmFrame = std::vector<std::uint8_t>;

constexpr std::size_t RTCM_MIN_FRAME_LENGTH = 6;
constexpr std::size_t RTCM_MAX_FRAME_LENGTH = 1023 + 6;
constexpr std::uint32_t RTCM_SEQ_MODULUS = 1000000;

// CRC-24Q as RTCM 3 defines it (polynomial 0x864CFB, initial 0, MSB first).
std::uint32_t crc24q(std::span<std::uint8_t const> bytes);

// Cuts every complete frame with a good CRC out of the front of `buffer`
// and returns them in stream order. Bytes that cannot start a frame are
// dropped; a CRC mismatch adds one to `crcErrors` and the search resumes
// one byte after the rejected preamble. What is left is shorter than
// 6 bytes or one incomplete frame, waiting for more data.
std::vector<RtcmFrame> extractRtcmFrames(std::vector<std::uint8_t>& buffer, std::uint64_t& crcErrors);

// The text line that carries one frame to the antenna (no CR LF):
// "RTCM len=<n> seq=<seq> ack=0 hex=<upper-case hex>".
std::string injection_line(std::span<std::uint8_t const> frame, std::uint32_t seq);

constexpr std::uint32_t next_seq(std::uint32_t seq) { return (seq + 1) % RTCM_SEQ_MODULUS; }

}
