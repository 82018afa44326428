/*
 * Reads a whole capture into memory, cuts it into lines and groups them into epochs that next()
 * hands out in an endless loop. load() refuses a capture without lines, so a Replay it returns has
 * at least one epoch, and next() relies on that.
 */
#include "replay.h"

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <system_error>

namespace sim {

namespace {

// "GGA" for "$GPGGA,...": the sentence type, or "" for anything else.
std::string sentence_type(std::string const& line)
{
    // Takes the three characters before the first comma, so the talker doesn't matter: "$GPGGA,"
    // and "$GNGGA," both give "GGA".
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

// The antenna's bytes of a recording folder made by the application: its
// antenna files, in order, as one stream.
app::Result<std::string> recording_stream(std::string const& folder)
{
    std::vector<std::string> names;
    std::ifstream meta_in(folder + "/metadata.json");
    // Parses without exceptions: missing or broken metadata gives a discarded value, and the
    // default file name below is used instead.
    auto const meta = app::json::parse(meta_in, nullptr, false);
    if (!meta.is_discarded() && meta.is_object() && meta.contains("files") && meta["files"].is_object()
        && meta["files"].contains("antenna") && meta["files"]["antenna"].is_array())
        for (auto const& name : meta["files"]["antenna"])
            if (name.is_string() && name.get<std::string>().find('/') == std::string::npos)
                names.push_back(name.get<std::string>());
    if (names.empty())
        names.push_back("antenna.nmea");
    // The files are joined with nothing between them, so a sentence split across two files becomes
    // whole again. One file that can't be opened fails the whole load.
    std::string stream;
    for (auto const& name : names) {
        std::ifstream file(folder + "/" + name, std::ios::binary);
        if (!file)
            return app::failure("cannot open " + folder + "/" + name + ": " + std::system_category().message(errno));
        stream.append(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    }
    return stream;
}

}

app::Result<Replay> Replay::load(std::string const& path)
{
    std::string content;
    if (std::filesystem::is_directory(path)) {
        auto stream = recording_stream(path);
        if (!stream)
            return app::failure(stream.error());
        content = std::move(*stream);
    } else {
        std::ifstream file(path, std::ios::binary);
        if (!file)
            return app::failure("cannot open " + path + ": " + std::system_category().message(errno));
        content.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    }
    std::istringstream in(content);
    std::vector<std::string> lines;
    std::string line;
    while (std::getline(in, line)) {
        // Line endings are stripped here and CR LF is added back below, so each line goes out with
        // exactly one.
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
    // address() returns a copy, which stays valid when the loop below moves the lines away.
    std::string const marker_address = address(lines.front());
    auto starts_epoch = [&](std::string const& l) {
        return marker_type.empty() ? address(l) == marker_address : sentence_type(l) == marker_type;
    };

    Replay replay;
    replay.m_path = path;
    replay.m_lines = lines.size();
    for (auto& l : lines) {
        // The first line opens an epoch even if it isn't a marker, so lines ahead of the first
        // marker form a short epoch of their own. With GGA as marker, RMC GGA RMC GGA becomes
        // [RMC], [GGA RMC], [GGA].
        if (replay.m_epochs.empty() || (starts_epoch(l) && !replay.m_epochs.back().empty()))
            replay.m_epochs.emplace_back();
        replay.m_epochs.back().push_back(std::move(l) + "\r\n");
    }
    return replay;
}

// The reference points into this Replay, so it must not be used after the Replay is destroyed or
// assigned to.
std::vector<std::string> const& Replay::next()
{
    auto const& epoch = m_epochs[m_next];
    m_next = (m_next + 1) % m_epochs.size();
    return epoch;
}

}
