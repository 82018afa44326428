// CSV (RFC 4180): a header row, then a row per epoch, every epoch, with or
// without a position; an empty cell is a value the antenna did not give.
// Speed in knots and angles in degrees, as the console shows them.

#include "track_writer.h"

namespace analysis {

namespace {

constexpr std::string_view HEADER = "utc_time,latitude_deg,longitude_deg,altitude_m,fix,satellites,hdop,speed_kn,"
                                    "course_deg,heading_deg,heading_source,roll_deg,pitch_deg,heave_m,"
                                    "differential_age_s\r\n";

void cell(std::string& out, std::optional<double> value)
{
    out += ',';
    if (value)
        append_number(out, *value);
}

class CsvWriter final : public TrackWriter {
public:
    explicit CsvWriter(TrackDescription)
    {
        m_out.reserve(1u << 20);
        m_out += HEADER;
    }

    void add(Epoch const& e) override
    {
        if (e.utc_ms)
            append_utc(m_out, *e.utc_ms);
        cell(m_out, e.latitude_deg);
        cell(m_out, e.longitude_deg);
        cell(m_out, e.altitude_m);
        m_out += ',';
        if (e.fix)
            m_out += fix_quality_name(*e.fix);
        m_out += ',';
        if (e.satellites_used)
            append_integer(m_out, *e.satellites_used);
        cell(m_out, e.hdop);
        cell(m_out, e.speed_kn);
        cell(m_out, e.course_deg);
        cell(m_out, e.heading_deg);
        m_out += ',';
        m_out += heading_source_name(e.heading_source);
        cell(m_out, e.roll_deg);
        cell(m_out, e.pitch_deg);
        cell(m_out, e.heave_m);
        cell(m_out, e.differential_age_s);
        m_out += "\r\n";
        ++m_rows;
    }

    std::string finish() override { return std::move(m_out); }
    std::size_t points() const override { return m_rows; }

private:
    std::string m_out;
    std::size_t m_rows = 0;
};

}

std::unique_ptr<TrackWriter> make_csv_writer(TrackDescription description)
{
    return std::make_unique<CsvWriter>(std::move(description));
}

}
