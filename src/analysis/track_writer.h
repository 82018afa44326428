#pragma once

// The formats a recording's track exports to, each a writer that takes the
// epochs one by one and gives the file's text at the end.

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "epoch.h"

namespace analysis {

enum class TrackFormat : std::uint8_t { Gpx, Kml, Csv };

// "gpx", "kml", "csv" (any case); none for another name.
std::optional<TrackFormat> track_format_named(std::string_view name);
std::string_view track_format_extension(TrackFormat format);

struct TrackDescription {
    // The recording's id, the track's name.
    std::string name;
    // "Corvel Stelo 0.1.0"
    std::string creator;
};

class TrackWriter {
public:
    virtual ~TrackWriter() = default;
    virtual void add(Epoch const& epoch) = 0;
    // The whole file; the writer is done.
    virtual std::string finish() = 0;
    // Points written so far (rows for CSV).
    virtual std::size_t points() const = 0;
};

std::unique_ptr<TrackWriter> make_track_writer(TrackFormat format, TrackDescription description);

// Shared by the writers.
// The shortest text that reads back as the same double ("43.27", "0.1").
void append_number(std::string& out, double value);
void append_integer(std::string& out, long long value);
// ISO 8601 UTC with milliseconds when the time has any: "2026-12-16T09:42:05.25Z".
void append_utc(std::string& out, std::int64_t utc_ms);
void append_xml_escaped(std::string& out, std::string_view text);
// Positions worth a point on a track: a latitude and a longitude.
inline bool is_track_point(Epoch const& e) { return e.has_position(); }

}
