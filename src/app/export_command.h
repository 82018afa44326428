#pragma once

// "--export gpx|kml|csv RECORDING_FOLDER OUTPUT_FILE": a recording's track
// written to a file from the command line, with no window and no display.

#include <optional>
#include <span>

namespace app {

// When `args` (the program's arguments after its name) ask for an export,
// runs it and gives the exit status: 0 done, 1 failed, 2 misused. Progress
// goes to standard error when it is a terminal; the outcome is one line.
std::optional<int> run_export_command(std::span<char* const> args);

}
