#pragma once

// A real NMEA capture played back in place of the simulated stream. The
// capture has no timestamps, so it is cut into epochs: a new epoch starts at
// each GGA sentence (RMC when there is no GGA, else the capture's first
// sentence type), and one epoch goes out per tick at the stream's rate.

#include <string>
#include <vector>

#include "result.h"

namespace sim {

class Replay {
public:
    // Reads `path`: a capture file, or a recording folder made by the
    // application (its antenna files, in order). Lines starting with "#"
    // (capture headers) and empty lines are skipped; the others are kept
    // byte for byte and sent with CR LF.
    static app::Result<Replay> load(std::string const& path);

    std::string const& path() const { return m_path; }
    std::size_t epoch_count() const { return m_epochs.size(); }
    std::size_t line_count() const { return m_lines; }

    // The next epoch's lines (with CR LF); wraps to the start at the end.
    std::vector<std::string> const& next();
    void rewind() { m_next = 0; }

private:
    std::string m_path;
    std::vector<std::vector<std::string>> m_epochs;
    std::size_t m_next = 0;
    std::size_t m_lines = 0;
};

}
