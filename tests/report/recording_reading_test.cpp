// The report reads a recording folder as untrusted input: the index times
// batches of bytes (a reply can carry its command's time), rows can be
// damaged, lines can be garbage. Small folders written here show each case.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "recording_lines.h"
#include "session_data.h"

namespace {

namespace fs = std::filesystem;

class Folder {
public:
    Folder()
    {
        char name[] = "/tmp/stelo-report-folder-XXXXXX";
        m_path = ::mkdtemp(name) ? name : "";
        write("metadata.json",
            R"({"format":"corvel-stelo-recording","files":{"antenna":["antenna.nmea"],"sent":["sent.txt"]}})");
    }
    ~Folder()
    {
        std::error_code ignored;
        fs::remove_all(m_path, ignored);
    }
    void write(std::string const& name, std::string const& text) const { std::ofstream(m_path + "/" + name) << text; }
    std::string const& path() const { return m_path; }

private:
    std::string m_path;
};

constexpr char const* OLD_CAL = "en=0 guard=0 hx=0 hy=0 hz=0 a00=1000000 a01=0 a02=0 a10=0 a11=1000000 a12=0 a20=0 "
                                "a21=0 a22=1000000 norm=0 tol=0";
constexpr char const* NEW_CAL = "en=1 guard=0 hx=5005 hy=-7996 hz=0 a00=935185 a01=0 a02=0 a10=0 a11=1074468 a12=0 "
                                "a20=0 a21=0 a22=1000000 norm=45000 tol=11250";

TEST(ReportRecordingReading, TheCalibrationBeforeIsNotTheAnswerThatSharesTheCommandsTime)
{
    Folder folder;
    std::string const antenna
        = std::string("SL MAG_CAL ") + OLD_CAL + " saved=0\r\n" + "SL MAG_CAL " + NEW_CAL + " saved=1\r\n";
    std::string const sent = std::string("MAG_CAL_SET ") + NEW_CAL + "\r\nMAG_CAL_GET\r\n";
    folder.write("antenna.nmea", antenna);
    folder.write("sent.txt", sent);
    // One batch each: the new calibration's answer and the command that
    // set it are both stamped 1200 ms.
    auto const first_end = antenna.find("SL MAG_CAL en=1");
    folder.write("index.csv",
        "time_ms,stream,end\n400,antenna," + std::to_string(first_end) + "\n1200,sent," + std::to_string(sent.size())
            + "\n1200,antenna," + std::to_string(antenna.size()) + "\n");
    auto const recording = report::read_recording_folder(folder.path());
    ASSERT_TRUE(recording.has_value()) << recording.error();
    auto const data = report::read_session(*recording);
    ASSERT_TRUE(data.calibration_before && data.calibration_sent);
    EXPECT_FALSE(data.calibration_before->enabled);
    EXPECT_TRUE(data.calibration_sent->enabled);
    EXPECT_EQ(data.calibration_sent->hard_iron_milli_ut[0], 5005);
}

TEST(ReportRecordingReading, DamagedIndexRowsAndGarbageLinesAreLeftOut)
{
    Folder folder;
    std::string const antenna = "$GNGGA,120000.00,4316.2000,N,00518.0000,E,4,12,0.6,2.5,M,48.5,M,1.0,0001*5F\r\n"
                                "\x01\x02 garbage \xff\r\n"
                                "$GNGGA,120001.00,4316.2000,N,00518.0000,E,4,12,0.6,2.5,M,48.5,M,1.0,0001*00\r\n"
                                "$GNHDT,30.00,T*28\r\n";
    folder.write("antenna.nmea", antenna);
    // A row that is not a number, one out of order, one beyond the end.
    folder.write(
        "index.csv", "time_ms,stream,end\nxx,antenna,10\n900,antenna,300\n300,antenna,80\n2000,antenna,99999\n");
    auto const recording = report::read_recording_folder(folder.path());
    ASSERT_TRUE(recording.has_value()) << recording.error();
    std::vector<std::pair<std::int64_t, std::string>> lines;
    report::for_each_line(
        *recording, [&](report::TimedLine const& l) { lines.emplace_back(l.ms, std::string(l.text)); });
    ASSERT_EQ(lines.size(), 4u);
    for (std::size_t i = 1; i < lines.size(); ++i)
        EXPECT_GE(lines[i].first, lines[i - 1].first) << "times go back at line " << i;
    // The second GGA's checksum is wrong: only the first is a fix.
    auto const data = report::read_session(*recording);
    ASSERT_EQ(data.fixes.size(), 1u);
    EXPECT_EQ(data.fixes[0].quality, 4);
    EXPECT_NEAR(*data.fixes[0].lat_deg, 43.27, 1e-9);
}

}
