/*
 * Tests the CRC, the extraction of frames from a buffer that grows read by read, and the text line
 * that carries one frame. make_frame uses the crc24q under test, so that function is also held
 * against fixed values and a separate bitwise computation. Extraction is tried on hand-made
 * buffers, on a frame arriving in pieces and on real captures, where the plain scan in
 * rtcm_reference supplies the expected result.
 */
#include <gtest/gtest.h>

#include <random>

#include "ntrip/rtcm_frames.h"
#include "rtcm_reference.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using ntrip::crc24q;
using ntrip::extractRtcmFrames;

// A frame with a correct CRC around `payload`.
Bytes make_frame(Bytes const& payload)
{
    // The length is ten bits, high part first: 200 bytes give D3 00 C8 and 1023 give D3 03 FF. A
    // longer payload would run into the upper six bits of the second byte, which must be zero in a
    // valid header.
    Bytes frame { 0xD3, static_cast<std::uint8_t>(payload.size() >> 8),
        static_cast<std::uint8_t>(payload.size() & 0xFF) };
    frame.insert(frame.end(), payload.begin(), payload.end());
    // Taken before the CRC bytes are appended, since it covers header and payload only. It goes
    // out most significant byte first.
    std::uint32_t const crc = crc24q(frame);
    frame.push_back(static_cast<std::uint8_t>(crc >> 16));
    frame.push_back(static_cast<std::uint8_t>(crc >> 8));
    frame.push_back(static_cast<std::uint8_t>(crc));
    return frame;
}

Bytes concat(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (auto const& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

// Three header bytes and three CRC bytes with no payload, the shortest frame possible. The CRC is
// written out rather than computed, so it can serve as a check on crc24q.
Bytes const EMPTY_FRAME { 0xD3, 0x00, 0x00, 0x47, 0xEA, 0x4B };
Bytes const FRAME_A = make_frame({ 0x3E, 0xD0, 0x01, 0x02, 0xD3, 0x04 }); // carries a 0xD3 inside
Bytes const FRAME_B = make_frame(Bytes(200, 0x55));

Bytes corrupt_crc(Bytes frame)
{
    // The last byte belongs to the CRC, so header and length stay valid and the frame fails on its
    // checksum alone. The parameter is a copy, which leaves the shared constants intact.
    frame.back() ^= 0x01;
    return frame;
}

TEST(Crc24q, PublishedCheckValueAndSmallestFrame)
{
    std::string const digits = "123456789";
    EXPECT_EQ(crc24q({ reinterpret_cast<std::uint8_t const*>(digits.data()), digits.size() }), 0xCDE703u);
    EXPECT_EQ(crc24q({ EMPTY_FRAME.data(), 3 }), 0x47EA4Bu);
    EXPECT_EQ(make_frame({}), EMPTY_FRAME);
}

TEST(Crc24q, AgreesWithBitwiseComputationOnRandomData)
{
    // The fixed seed repeats the same data on every run. Sizes go from 0 to 1099, past the 1026
    // bytes that the CRC covers in the longest frame.
    std::mt19937 random(7);
    for (int round = 0; round < 200; ++round) {
        Bytes data(random() % 1100);
        for (auto& b : data)
            b = static_cast<std::uint8_t>(random());
        ASSERT_EQ(crc24q(data), rtcm_reference::crc24q_bitwise(data.data(), data.size()));
    }
}

TEST(Crc24q, EverySingleBitFlipIsRejected)
{
    for (Bytes const& good : { EMPTY_FRAME, FRAME_A }) {
        for (std::size_t bit = 0; bit < good.size() * 8; ++bit) {
            Bytes damaged = good;
            damaged[bit / 8] ^= static_cast<std::uint8_t>(1u << (bit % 8));
            // The count is not checked, because not every flip leads to a CRC comparison. Setting
            // the lowest length bit of EMPTY_FRAME, for example, announces seven bytes where six
            // are present, so the frame just waits.
            std::uint64_t errors = 0;
            auto frames = extractRtcmFrames(damaged, errors);
            ASSERT_TRUE(frames.empty()) << "bit " << bit;
        }
    }
}

// One call's whole effect: the frames returned, the errors added, and the bytes left in the
// buffer.
struct ExtractCase {
    char const* name;
    Bytes input;
    std::vector<Bytes> frames;
    std::uint64_t crc_errors;
    Bytes left; // what waits for the next read
};

std::vector<ExtractCase> extract_cases()
{
    Bytes const garbage { 'h', 'e', 'l', 'l', 'o', 0x00, 0xFF, 0x10 };
    Bytes partial_b(FRAME_B.begin(), FRAME_B.begin() + 50);
    // Below six bytes nothing is judged yet, so even the stray 0x01 ahead of the preamble stays in
    // the buffer. From six bytes on, garbage is dropped.
    return {
        { "smallest frame", EMPTY_FRAME, { EMPTY_FRAME }, 0, {} },
        { "garbage before the preamble is skipped uncounted", concat({ garbage, FRAME_A }), { FRAME_A }, 0, {} },
        { "garbage alone is dropped in one step", Bytes(5000, 0x42), {}, 0, {} },
        { "fewer than six bytes wait", { 0x01, 0xD3, 0x00, 0x00, 0x47 }, {}, 0, { 0x01, 0xD3, 0x00, 0x00, 0x47 } },
        { "several frames in one read, in order", concat({ FRAME_A, EMPTY_FRAME, FRAME_B }),
            { FRAME_A, EMPTY_FRAME, FRAME_B }, 0, {} },
        { "bad CRC counted, next good frame found", concat({ corrupt_crc(FRAME_A), FRAME_B }), { FRAME_B }, 1, {} },
        // The bad frame's inner 0xD3 is tried as a preamble too (0x04 after it
        // makes it false); only the real preamble costs a CRC.
        { "false preamble skipped uncounted", concat({ { 0xD3, 0x04, 0x00, 0x00, 0x00, 0x00 }, EMPTY_FRAME }),
            { EMPTY_FRAME }, 0, {} },
        { "incomplete frame waits behind a good one", concat({ EMPTY_FRAME, partial_b }), { EMPTY_FRAME }, 0,
            partial_b },
    };
}

TEST(ExtractRtcmFrames, Cases)
{
    for (auto const& c : extract_cases()) {
        SCOPED_TRACE(c.name);
        // Extraction consumes its buffer in place, so it works on a copy and the remainder can be
        // compared afterwards.
        Bytes buffer = c.input;
        std::uint64_t errors = 0;
        auto frames = extractRtcmFrames(buffer, errors);
        EXPECT_EQ(frames, c.frames);
        EXPECT_EQ(errors, c.crc_errors);
        EXPECT_EQ(buffer, c.left);
    }
}

TEST(ExtractRtcmFrames, FrameSplitAcrossReadsIsJoined)
{
    // The 206 bytes arrive as 5, 200 and 1: first too few to judge, then a readable header with
    // one byte lacking, then complete. Waiting must not count as a CRC error.
    Bytes buffer(FRAME_B.begin(), FRAME_B.begin() + 5);
    std::uint64_t errors = 0;
    EXPECT_TRUE(extractRtcmFrames(buffer, errors).empty());
    EXPECT_EQ(buffer.size(), 5u);
    buffer.insert(buffer.end(), FRAME_B.begin() + 5, FRAME_B.end() - 1);
    EXPECT_TRUE(extractRtcmFrames(buffer, errors).empty());
    buffer.push_back(FRAME_B.back());
    auto frames = extractRtcmFrames(buffer, errors);
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0], FRAME_B);
    EXPECT_TRUE(buffer.empty());
    EXPECT_EQ(errors, 0u);
}

TEST(InjectionLine, FormatAndSequence)
{
    EXPECT_EQ(ntrip::injection_line(EMPTY_FRAME, 0), "RTCM len=6 seq=0 ack=0 hex=D3000047EA4B");
    Bytes longest = make_frame(Bytes(1023, 0xAB));
    std::string const line = ntrip::injection_line(longest, 999999);
    // 35 characters of text plus two hex digits for each of 1029 bytes make 2093, with no line
    // ending included.
    EXPECT_EQ(line.size(), 2093u);
    EXPECT_TRUE(line.starts_with("RTCM len=1029 seq=999999 ack=0 hex=D303FFABAB"));
    EXPECT_EQ(ntrip::next_seq(0), 1u);
    // The number wraps after 999999, so it never takes more than six digits.
    EXPECT_EQ(ntrip::next_seq(999999), 0u);
}

// The real captures, fed in reads of random sizes as a caster would
// deliver them, give exactly the frames of the plain whole-file scan; the
// buffer never holds more than one incomplete frame.
TEST(ExtractRtcmFrames, RealCapturesMatchReferenceScan)
{
    struct Capture {
        char const* file;
        std::size_t frames;
        std::uint64_t mismatches;
    };
    // The good-frame and mismatch counts the data set documents for them.
    Capture const captures[] = {
        { "GMSD7_20121014.rtcm3", 1143, 0 },
        { "testglo.rtcm3", 429, 0 },
        { "rtcm3.2.log", 192, 0 },
        { "ublox-zed-f9t-rtcm3.log", 182, 3 },
    };
    std::mt19937 random(11);
    for (auto const& capture : captures) {
        SCOPED_TRACE(capture.file);
        Bytes const file = rtcm_reference::read_file(std::string(STELO_TEST_DATA) + "/rtcm/" + capture.file);
        // An unreadable file comes back empty, so this stops the test before any counts are
        // compared.
        ASSERT_FALSE(file.empty());
        auto const reference = rtcm_reference::scan(file);
        // Pins the reference itself, since mere agreement between the two scans would not reveal a
        // mistake they share.
        EXPECT_EQ(reference.frames.size(), capture.frames);
        EXPECT_EQ(reference.mismatches, capture.mismatches);

        Bytes buffer;
        std::vector<Bytes> got;
        std::uint64_t errors = 0;
        for (std::size_t at = 0; at < file.size();) {
            std::size_t const n = std::min<std::size_t>(1 + random() % 4096, file.size() - at);
            buffer.insert(buffer.end(), file.begin() + static_cast<std::ptrdiff_t>(at),
                file.begin() + static_cast<std::ptrdiff_t>(at + n));
            at += n;
            for (auto& frame : extractRtcmFrames(buffer, errors))
                got.push_back(std::move(frame));
            // What remains is either too short to judge or starts at a preamble and is shorter
            // than its announced frame; for a header D3 00 C8 that means under 206 bytes. The size
            // test comes first, so the header bytes exist when they are read.
            ASSERT_TRUE(
                buffer.size() < 6 || (buffer[0] == 0xD3 && buffer.size() < ((buffer[1] & 3u) << 8 | buffer[2]) + 6u));
        }
        EXPECT_EQ(got, reference.frames);
        EXPECT_EQ(errors, reference.mismatches);
    }
}

}
