// The sent stream's correction lines and their times, from the recording's
// index: the same layout as the antenna's stream.

#include <algorithm>
#include <fstream>

#include "recording_epochs.h"
#include "recording_loader.h"

namespace analysis {

namespace {

constexpr std::string_view CORRECTION_PREFIX = "RTCM ";

struct Row {
    std::int64_t ms;
    std::uint64_t end;
};

std::vector<Row> sent_rows(std::string const& folder)
{
    std::vector<Row> rows;
    std::ifstream index(folder + "/index.csv");
    std::string line;
    while (std::getline(index, line)) {
        auto const a = line.find(',');
        auto const b = line.rfind(',');
        if (a == std::string::npos || a == b || line.compare(a + 1, b - a - 1, "sent") != 0)
            continue;
        try {
            Row const row { std::stoll(line.substr(0, a)), std::stoull(line.substr(b + 1)) };
            if (rows.empty() || (row.ms >= rows.back().ms && row.end > rows.back().end))
                rows.push_back(row);
        } catch (...) {
            // Not a row.
        }
    }
    return rows;
}

}

app::Result<std::vector<std::int64_t>> read_correction_times(std::string const& folder)
{
    std::vector<std::string> names;
    {
        std::ifstream in(folder + "/metadata.json", std::ios::binary);
        std::string const text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        auto const meta = app::parse_recording_metadata(text);
        if (meta && meta->contains("files") && (*meta)["files"].is_object() && (*meta)["files"].contains("sent")
            && (*meta)["files"]["sent"].is_array())
            for (auto const& name : (*meta)["files"]["sent"])
                if (name.is_string() && name.get<std::string>().find('/') == std::string::npos)
                    names.push_back(name.get<std::string>());
    }
    if (names.empty())
        names.emplace_back("sent.txt");
    auto const rows = sent_rows(folder);
    std::vector<std::int64_t> times;
    std::uint64_t offset = 0;
    std::size_t row = 0;
    for (auto const& name : names) {
        std::ifstream in(folder + "/" + name, std::ios::binary);
        if (!in)
            break;
        std::string line;
        while (std::getline(in, line)) {
            offset += line.size() + 1;
            if (!line.starts_with(CORRECTION_PREFIX))
                continue;
            while (row < rows.size() && rows[row].end < offset)
                ++row;
            if (row == rows.size())
                return times; // past the index: not known when it went
            times.push_back(rows[row].ms);
        }
    }
    return times;
}

}
