#include "replay.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>

namespace sim {

namespace {

// "GGA" for "$GPGGA,...": the sentence type, or "" for anything else.
std::string sentence_type(std::string const& line)
{
    if (line.size() < 7 || line[0] != '$')
        return "";
    auto const comma = line.find(',');
    if (comma == std::string::npos || comma < 4)
        return "";
    return line.substr(comma - 3, 3);
}

std::string address(std::string const& line)
{
    auto const comma = line.find(',');
    return comma == std::string::npos ? line : line.substr(0, comma);
}

}

app::Result<Replay> Replay::load(std::string const& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return app::failure("cannot open " + path + ": " + std::strerror(errno));
    std::vector<std::string> lines;
    std::string line;
    while (std::getline(in, line)) {
        while (!line.empty() && (line.back() == '\r' || line.back() == '\n'))
            line.pop_back();
        if (line.empty() || line[0] == '#')
            continue;
        lines.push_back(line);
    }
    if (lines.empty())
        return app::failure(path + " holds no sentence");

    // Which line marks the start of an epoch.
    auto has_type = [&](char const* type) {
        for (auto const& l : lines)
            if (sentence_type(l) == type)
                return true;
        return false;
    };
    std::string marker_type = has_type("GGA") ? "GGA" : has_type("RMC") ? "RMC" : "";
    std::string const marker_address = address(lines.front());
    auto starts_epoch = [&](std::string const& l) {
        return marker_type.empty() ? address(l) == marker_address : sentence_type(l) == marker_type;
    };

    Replay replay;
    replay.m_path = path;
    replay.m_lines = lines.size();
    for (auto& l : lines) {
        if (replay.m_epochs.empty() || (starts_epoch(l) && !replay.m_epochs.back().empty()))
            replay.m_epochs.emplace_back();
        replay.m_epochs.back().push_back(std::move(l) + "\r\n");
    }
    return replay;
}

std::vector<std::string> const& Replay::next()
{
    auto const& epoch = m_epochs[m_next];
    m_next = (m_next + 1) % m_epochs.size();
    return epoch;
}

}
