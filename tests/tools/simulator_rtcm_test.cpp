// Correction injection: the simulated antenna checks each RTCM injection
// line, counts good and bad frames, and reaches RTK float then fixed while
// good corrections keep coming, falling back when they stop.

#include "sim_test_support.h"

#include <fstream>
#include <iterator>

#include "ntrip/rtcm_frames.h"

namespace {

using namespace sim_test;

// Real frames from a reference station capture (see tests/data/rtcm/README.md).
std::vector<ntrip::RtcmFrame> capture_frames(std::size_t count)
{
    // Raw bytes are read through istreambuf_iterator because istream_iterator would skip those
    // that look like white space.
    std::ifstream in(std::string(STELO_TEST_DATA) + "/rtcm/GMSD7_20121014.rtcm3", std::ios::binary);
    std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::uint64_t crc_errors = 0;
    auto frames = ntrip::extractRtcmFrames(bytes, crc_errors);
    // Only trims: a shorter capture gives fewer frames, so a caller needing an exact number has to
    // check it.
    if (frames.size() > count)
        frames.resize(count);
    return frames;
}

TEST(SimulatorRtcm, GoodAndBadFramesAreCountedApart)
{
    SimProcess sim({ "--rate", "1" });
    ASSERT_TRUE(sim.ok());
    HostPort host(sim.link());
    ASSERT_TRUE(host.ok());
    auto const frames = capture_frames(40);
    ASSERT_EQ(frames.size(), 40u);

    // The first three bad lines are each this line with one thing spoiled, so each should raise a
    // different counter.
    std::string const good = ntrip::injection_line(frames[0], 0);
    std::string flipped = good;
    flipped[flipped.size() - 1] = flipped.back() == '0' ? '1' : '0'; // last CRC digit
    std::string bad_hex = good;
    // G is no hex digit, and replacing a character keeps the length right, so only the hex check
    // can object.
    bad_hex[bad_hex.size() - 3] = 'G';
    std::string short_line = good.substr(0, good.size() - 2); // one byte short of len
    // Rebuilt as a line, so its length and hex are valid. Its CRC no longer fits either, yet it is
    // expected under badFrame, so the preamble has to be checked before the CRC.
    std::vector<std::uint8_t> no_preamble = frames[0];
    no_preamble[0] = 0x00;

    std::vector<std::string> const bad = { flipped, bad_hex, short_line, ntrip::injection_line(no_preamble, 7),
        "RTCM hello", "RTCM len=6 seq=1 ack=0" };
    // Moves on for good frames only. The bad lines carry 0, 7 or 1, so the absence of gaps below
    // also shows that refused lines leave the sequence alone.
    std::uint32_t seq = 0;
    for (std::size_t i = 0; i < frames.size(); ++i) {
        ASSERT_TRUE(host.send(ntrip::injection_line(frames[i], seq)));
        seq = ntrip::next_seq(seq);
        // True at i = 3, 10, 17, 24, 31 and 38, where i / 7 runs from 0 to 5, so each bad line
        // goes out once among good ones.
        if (i % 7 == 3 && i / 7 < bad.size()) {
            ASSERT_TRUE(host.send(bad[i / 7]));
        }
    }
    auto const s = sim.wait_status([](json const& s) { return s["rtcm"]["good"] == 40 && s["rtcm"]["bad"] == 6; });
    auto const& r = s["rtcm"];
    EXPECT_EQ(r["good"], 40);
    EXPECT_EQ(r["bad"], 6);
    EXPECT_EQ(r["badCrc"], 1);
    EXPECT_EQ(r["badHex"], 1);
    EXPECT_EQ(r["badLength"], 1);
    EXPECT_EQ(r["badFrame"], 1);
    EXPECT_EQ(r["malformed"], 2);
    EXPECT_EQ(r["seqGaps"], 0) << "the good frames carried 0..39 in turn";
    EXPECT_EQ(r["lastSeq"], 39);
    std::size_t bytes = 0;
    for (auto const& f : frames)
        bytes += f.size();
    // Counted in bytes of the binary frames, not in characters of hex.
    EXPECT_EQ(r["goodBytes"], bytes);
    int const type = r["lastMessageType"];
    EXPECT_TRUE(type >= 1001 && type <= 1230) << type;
}

TEST(SimulatorRtcm, FixGoesToRtkFloatThenFixedWhileCorrectionsFlowAndBackWhenTheyStop)
{
    // Short delays let the whole climb fit in the 2.5 s of sending below.
    SimProcess sim({ "--rate", "10", "--rtk-float-after", "0.4", "--rtk-fix-after", "1.2", "--rtk-timeout", "1.5" });
    ASSERT_TRUE(sim.ok());
    HostPort host(sim.link());
    ASSERT_TRUE(host.ok());
    auto const frames = capture_frames(200);

    std::vector<int> qualities;
    bool age_seen = false;
    auto note = [&](std::vector<std::string> const& lines) {
        for (auto const& line : lines) {
            if (!line.starts_with("$GNGGA"))
                continue;
            auto const f = nmea_fields(line);
            int const q = std::stoi(f[6]);
            // Keeps changes only: 1, 1, 5, 5, 4 is noted as 1, 5, 4.
            if (qualities.empty() || qualities.back() != q)
                qualities.push_back(q);
            if (q != 1)
                age_seen = age_seen || !f[13].empty();
        }
    };
    // Listens before any correction is sent, so that the plain fix is the first quality noted.
    note(host.read_lines(300ms));
    std::uint32_t seq = 0;
    auto const until = Clock::now() + 2500ms;
    for (std::size_t i = 0; Clock::now() < until; ++i) {
        ASSERT_TRUE(host.send(ntrip::injection_line(frames[i % frames.size()], seq)));
        seq = ntrip::next_seq(seq);
        // Reading also paces the loop at about ten frames a second, well inside the 1.5 s timeout.
        note(host.read_lines(100ms));
    }
    // In GGA 5 is RTK float and 4 is RTK fixed, so the better fix has the lower number.
    EXPECT_EQ(qualities, (std::vector<int> { 1, 5, 4 }));
    EXPECT_TRUE(age_seen) << "GGA carries the age of the corrections while RTK";

    // Corrections stop: back to a plain GNSS fix.
    note(host.read_lines(
        3500ms, [](std::string const& l) { return l.starts_with("$GNGGA,") && nmea_fields(l)[6] == "1"; }));
    EXPECT_EQ(qualities.back(), 1);
}

}
