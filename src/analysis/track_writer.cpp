/*
 * Picks the writer for a track format and holds the text helpers that the writers share. A
 * format's name is parsed to a TrackFormat, which selects both the file extension and the writer.
 * The append functions add to the end of the caller's string and keep no state of their own.
 */
#include "track_writer.h"

#include <charconv>
#include <chrono>
#include <cstdio>

namespace analysis {

std::unique_ptr<TrackWriter> make_gpx_writer(TrackDescription description);
std::unique_ptr<TrackWriter> make_kml_writer(TrackDescription description);
std::unique_ptr<TrackWriter> make_csv_writer(TrackDescription description);

std::optional<TrackFormat> track_format_named(std::string_view name)
{
    // Names are in lower case, to match the lowered copy of the input.
    static constexpr std::pair<std::string_view, TrackFormat> NAMES[]
        = { { "gpx", TrackFormat::Gpx }, { "kml", TrackFormat::Kml }, { "csv", TrackFormat::Csv } };
    std::string lower(name);
    // Only ASCII letters are folded, whatever the locale: "GpX" matches "gpx", while an empty name
    // or " gpx" matches nothing.
    for (auto& c : lower)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    for (auto const& [n, format] : NAMES)
        if (n == lower)
            return format;
    return std::nullopt;
}

std::string_view track_format_extension(TrackFormat format)
{
    switch (format) {
    case TrackFormat::Gpx: return "gpx";
    case TrackFormat::Kml: return "kml";
    // Csv leaves the switch for the return below it, so every path gives a value.
    case TrackFormat::Csv: break;
    }
    return "csv";
}

std::unique_ptr<TrackWriter> make_track_writer(TrackFormat format, TrackDescription description)
{
    switch (format) {
    case TrackFormat::Gpx: return make_gpx_writer(std::move(description));
    case TrackFormat::Kml: return make_kml_writer(std::move(description));
    case TrackFormat::Csv: break;
    }
    return make_csv_writer(std::move(description));
}

void append_number(std::string& out, double value)
{
    // The shortest form of a double takes at most 24 characters ("-2.2250738585072014e-308"), so
    // 32 are enough. On an error nothing is appended.
    char buffer[32];
    auto const [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value);
    out.append(buffer, error == std::errc() ? end : buffer);
}

void append_integer(std::string& out, long long value)
{
    // The longest 64-bit value takes 20 characters with its sign.
    char buffer[24];
    auto const [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value);
    out.append(buffer, error == std::errc() ? end : buffer);
}

void append_utc(std::string& out, std::int64_t utc_ms)
{
    using namespace std::chrono;
    sys_time<milliseconds> const at { milliseconds(utc_ms) };
    // floor rounds towards the past, so the time of day stays between 0 and 24 hours before 1970
    // too: -1 ms is 1969-12-31 at 23:59:59.999, where truncation would give a negative time.
    auto const day = floor<days>(at);
    year_month_day const ymd { day };
    hh_mm_ss const time { at - day };
    auto const ms = time.subseconds().count();
    char text[40];
    int const length = std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02d", static_cast<int>(ymd.year()),
        static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()), static_cast<int>(time.hours().count()),
        static_cast<int>(time.minutes().count()), static_cast<int>(time.seconds().count()));
    out.append(text, static_cast<std::size_t>(length));
    if (ms != 0) {
        char fraction[8];
        std::snprintf(fraction, sizeof fraction, ".%03d", static_cast<int>(ms));
        std::string_view digits = fraction;
        // 250 ms is written ".250" and trimmed to ".25"; 5 ms stays ".005". As ms is not 0, a
        // non-zero digit stops the loop before the point.
        while (digits.back() == '0')
            digits.remove_suffix(1);
        out += digits;
    }
    out += 'Z';
}

void append_xml_escaped(std::string& out, std::string_view text)
{
    // Works byte by byte, which leaves UTF-8 sequences whole. Apostrophes pass unchanged, so an
    // attribute holding this text needs double quotes around it.
    for (char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        default: out += c;
        }
    }
}

}
