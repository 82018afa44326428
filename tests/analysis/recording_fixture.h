#pragma once

// Recording folders made for a test: lines the antenna "sent", each with the
// moment it arrived, written in the recorder's layout (antenna.nmea,
// index.csv, metadata.json) in a temporary folder removed afterwards.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace analysis_test {

struct TimedLine {
    std::int64_t ms;
    std::string text; // without its line break
};

class TempFolder {
public:
    TempFolder()
    {
        char name[] = "/tmp/stelo-analysis-test-XXXXXX";
        if (::mkdtemp(name) == nullptr)
            ADD_FAILURE() << "mkdtemp failed";
        m_path = name;
    }
    ~TempFolder()
    {
        std::error_code ignored;
        std::filesystem::remove_all(m_path, ignored);
    }
    TempFolder(TempFolder const&) = delete;
    TempFolder& operator=(TempFolder const&) = delete;
    std::string const& path() const { return m_path; }
    std::string file(std::string const& name) const { return m_path + "/" + name; }

private:
    std::string m_path;
};

// Writes a recording of `lines` into `folder` (created), CR LF line ends.
inline void write_recording(std::string const& folder, std::vector<TimedLine> const& lines,
    std::string const& started_at = "2019-04-12T00:39:50Z")
{
    std::filesystem::create_directories(folder);
    std::ofstream antenna(folder + "/antenna.nmea", std::ios::binary);
    std::ofstream index(folder + "/index.csv", std::ios::binary);
    index << "time_ms,stream,end\n";
    std::uint64_t end = 0;
    for (auto const& line : lines) {
        antenna << line.text << "\r\n";
        end += line.text.size() + 2;
        index << line.ms << ",antenna," << end << "\n";
    }
    std::ofstream(folder + "/metadata.json")
        << R"({"format":"corvel-stelo-recording","formatVersion":1,)"
        << R"("startedAt":")" << started_at << R"(","files":{"antenna":["antenna.nmea"]}})"
        << "\n";
}

// The lines of a capture without its comment lines, a GGA every
// `epoch_ms` (the sentences after a GGA arrive with it).
inline std::vector<TimedLine> capture_lines(std::string const& path, std::int64_t epoch_ms = 1000)
{
    std::ifstream in(path, std::ios::binary);
    std::vector<TimedLine> lines;
    std::string text;
    std::int64_t ms = 0;
    while (std::getline(in, text)) {
        while (!text.empty() && (text.back() == '\r' || text.back() == '\n'))
            text.pop_back();
        if (text.empty() || text.front() == '#')
            continue;
        if (text.find("GGA,") != std::string::npos)
            ms += epoch_ms;
        lines.push_back({ ms, text });
    }
    return lines;
}

// "$BODY*HH" with its checksum.
inline std::string sentence(std::string const& body)
{
    unsigned sum = 0;
    for (char c : body)
        sum ^= static_cast<unsigned char>(c);
    char tail[8];
    std::snprintf(tail, sizeof tail, "*%02X", sum);
    return "$" + body + tail;
}

inline std::string capture_path(std::string const& name) { return std::string(STELO_TEST_DATA) + "/nmea/" + name; }

}
