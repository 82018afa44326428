/*
 * Loads a capture into memory and walks it once from front to back, collecting the frames whose
 * carried CRC matches and counting those whose CRC does not.
 */
#pragma once

// A deliberately plain frame scan over a whole capture, written apart from
// the product's code: bit-by-bit CRC, no table, no buffer management. The
// tests compare the product's streaming extraction with it.

#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace rtcm_reference {

inline std::uint32_t crc24q_bitwise(std::uint8_t const* data, std::size_t size)
{
    std::uint32_t crc = 0;
    for (std::size_t i = 0; i < size; ++i) {
        // Each byte enters at bits 16 to 23, so after a shift bit 24 holds the bit just pushed out
        // and decides the XOR. Bits above 23 are left over and get masked off at the end.
        crc ^= static_cast<std::uint32_t>(data[i]) << 16;
        for (int bit = 0; bit < 8; ++bit) {
            crc <<= 1;
            if (crc & 0x1000000)
                crc ^= 0x864CFB;
        }
    }
    return crc & 0xFFFFFF;
}

struct Scan {
    std::vector<std::vector<std::uint8_t>> frames;
    std::uint64_t mismatches { 0 };
};

inline Scan scan(std::vector<std::uint8_t> const& bytes)
{
    Scan result;
    std::size_t i = 0;
    while (i < bytes.size()) {
        // The size check stands before the read of the second byte, so a preamble at the very end
        // is skipped without reading past the data.
        if (bytes[i] != 0xD3 || i + 3 > bytes.size() || (bytes[i + 1] & 0xFC) != 0) {
            ++i;
            continue;
        }
        std::size_t const length = ((bytes[i + 1] & 3u) << 8 | bytes[i + 2]) + 6;
        if (i + length > bytes.size())
            break; // runs past the end: incomplete
        std::uint32_t const carried = static_cast<std::uint32_t>(bytes[i + length - 3]) << 16
            | static_cast<std::uint32_t>(bytes[i + length - 2]) << 8 | bytes[i + length - 1];
        if (crc24q_bitwise(&bytes[i], length - 3) == carried) {
            result.frames.emplace_back(bytes.begin() + static_cast<std::ptrdiff_t>(i),
                bytes.begin() + static_cast<std::ptrdiff_t>(i + length));
            i += length;
        } else {
            ++result.mismatches;
            // Moves on by one byte, not by the length, because the length may be false and a real
            // frame may start inside.
            ++i;
        }
    }
    return result;
}

inline std::vector<std::uint8_t> read_file(std::string const& path)
{
    // A file that cannot be opened gives an empty vector, not an error.
    std::ifstream in(path, std::ios::binary);
    return { std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>() };
}

inline std::string hex(std::vector<std::uint8_t> const& bytes)
{
    static constexpr char DIGITS[] = "0123456789ABCDEF";
    std::string out;
    for (auto b : bytes) {
        out += DIGITS[b >> 4];
        out += DIGITS[b & 15];
    }
    return out;
}

}
