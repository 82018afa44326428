#include "track_writer.h"

#include <charconv>
#include <chrono>
#include <format>

namespace analysis {

std::unique_ptr<TrackWriter> make_gpx_writer(TrackDescription description);
std::unique_ptr<TrackWriter> make_kml_writer(TrackDescription description);
std::unique_ptr<TrackWriter> make_csv_writer(TrackDescription description);

std::optional<TrackFormat> track_format_named(std::string_view name)
{
    static constexpr std::pair<std::string_view, TrackFormat> NAMES[]
        = { { "gpx", TrackFormat::Gpx }, { "kml", TrackFormat::Kml }, { "csv", TrackFormat::Csv } };
    std::string lower(name);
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
    case TrackFormat::Gpx:
        return "gpx";
    case TrackFormat::Kml:
        return "kml";
    case TrackFormat::Csv:
        break;
    }
    return "csv";
}

std::unique_ptr<TrackWriter> make_track_writer(TrackFormat format, TrackDescription description)
{
    switch (format) {
    case TrackFormat::Gpx:
        return make_gpx_writer(std::move(description));
    case TrackFormat::Kml:
        return make_kml_writer(std::move(description));
    case TrackFormat::Csv:
        break;
    }
    return make_csv_writer(std::move(description));
}

void append_number(std::string& out, double value)
{
    char buffer[32];
    auto const [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value);
    out.append(buffer, error == std::errc() ? end : buffer);
}

void append_utc(std::string& out, std::int64_t utc_ms)
{
    using namespace std::chrono;
    sys_time<milliseconds> const at { milliseconds(utc_ms) };
    auto const day = floor<days>(at);
    year_month_day const ymd { day };
    hh_mm_ss const time { at - day };
    auto const ms = time.subseconds().count();
    std::format_to(std::back_inserter(out), "{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", static_cast<int>(ymd.year()),
        static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()), time.hours().count(),
        time.minutes().count(), time.seconds().count());
    if (ms != 0) {
        auto text = std::format(".{:03}", ms);
        while (text.back() == '0')
            text.pop_back();
        out += text;
    }
    out += 'Z';
}

void append_xml_escaped(std::string& out, std::string_view text)
{
    for (char c : text) {
        switch (c) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '"':
            out += "&quot;";
            break;
        default:
            out += c;
        }
    }
}

}
