/*
 * Runs an export on the calling thread and turns its result into an exit status. Without
 * "--export" as the first argument it gives none, and main goes on to its other options.
 */
#include "export_command.h"

#include <cstdio>
#include <string>
#include <string_view>
#include <unistd.h>

#include "app_identity.h"
#include "track_export.h"

namespace app {

std::optional<int> run_export_command(std::span<char* const> args)
{
    if (args.empty() || std::string_view(args[0]) != "--export")
        return std::nullopt;
    // The four are "--export", the format, the folder and the output file.
    if (args.size() != 4) {
        std::fprintf(stderr, "%s: usage: %s --export gpx|kml|csv RECORDING_FOLDER OUTPUT_FILE\n",
            EXECUTABLE_NAME.data(), EXECUTABLE_NAME.data());
        return 2;
    }
    auto const format = analysis::track_format_named(args[1]);
    if (!format) {
        std::fprintf(stderr, "%s: format d'export inconnu \"%s\" (gpx, kml ou csv)\n", EXECUTABLE_NAME.data(), args[1]);
        return 2;
    }
    bool const show_progress = ::isatty(STDERR_FILENO) == 1;
    // -1 is no real percentage, so 0 % is printed too.
    int last_percent = -1;
    auto const progress = [&](double fraction) {
        // Truncated, and printed only on a change: 0.474 and 0.479 both give 47, one line.
        int const percent = static_cast<int>(fraction * 100);
        if (show_progress && percent != last_percent) {
            std::fprintf(stderr, "\r%3d %%", percent);
            last_percent = percent;
        }
        return true;
    };
    auto const done = analysis::export_recording(args[2], *format, args[3], progress);
    // Back to the line's start, so the outcome overwrites the percentage.
    if (show_progress && last_percent >= 0)
        std::fprintf(stderr, "\r");
    if (!done) {
        std::fprintf(stderr, "%s: %s\n", EXECUTABLE_NAME.data(), done.error().c_str());
        return 1;
    }
    std::printf("%s: %zu points (%zu époques, %zu sessions)\n", args[3], done->points, done->epochs, done->sessions);
    return 0;
}

}
