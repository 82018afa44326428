/*
 * Feeds a recording's epochs one by one to a track writer, takes the whole text from it at the
 * end, then replaces the output file in one step. A failed read or a recording without epochs
 * returns before the output path is touched.
 */
#include "track_export.h"

#include <filesystem>

#include "app_identity.h"
#include "recording_files.h"

namespace analysis {

app::Result<ExportSummary> export_recording(
    std::string const& folder, TrackFormat format, std::string const& output_path, ProgressSink const& progress)
{
    std::string name = std::filesystem::path(folder).filename().string();
    // A trailing slash leaves the filename empty: "/rec/a/" has the parent "/rec/a", whose
    // filename gives "a".
    if (name.empty())
        name = std::filesystem::path(folder).parent_path().filename().string();
    auto writer = make_track_writer(
        format, { name, std::string(app::PRODUCT_NAME) + " " + std::string(app::product_version()) });
    // Reading is nearly all the work; the file is written in one step after.
    auto const reading = [&](double fraction) { return !progress || progress(fraction * 0.95); };
    auto read = read_recording_epochs(
        folder, [&](Epoch&& epoch) { writer->add(epoch); }, reading);
    if (!read)
        return app::failure(read.error());
    if (read->epochs == 0)
        return app::failure("Aucune phrase NMEA lisible dans l'enregistrement " + folder);
    // The points are counted before finish(), after which the writer is done.
    ExportSummary summary { read->epochs, writer->points(), read->sessions, 0 };
    std::string const text = writer->finish();
    summary.bytes = text.size();
    if (auto written = app::replace_file(output_path, text); !written)
        return app::failure("Impossible d'écrire " + output_path + ": " + written.error().reason);
    // Reading stops at 0.95, so 1.0 is sent only once the file is in place.
    if (progress)
        progress(1.0);
    return summary;
}

}
