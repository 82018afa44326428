// KML 2.2: the track as a LineString (one per link session) between a start
// and an end placemark. Heights are above mean sea level, as GGA gives them.

#include "track_writer.h"

namespace analysis {

namespace {

// KML puts longitude before latitude. Both are dereferenced unchecked, so the epoch must have a
// position; without an altitude the tuple has just two parts.
void append_coordinates(std::string& out, Epoch const& e)
{
    append_number(out, *e.longitude_deg);
    out += ',';
    append_number(out, *e.latitude_deg);
    if (e.altitude_m) {
        out += ',';
        append_number(out, *e.altitude_m);
    }
}

// Builds the document as text in m_out while epochs arrive, so the calls are add for each epoch in
// track order, then finish once. A set m_session means a LineString is open and names its session;
// a set m_last means at least one point was written.
class KmlWriter final : public TrackWriter {
public:
    explicit KmlWriter(TrackDescription description)
        : m_name(std::move(description.name))
    {
        m_out.reserve(1u << 20);
        m_out += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                 "<kml xmlns=\"http://www.opengis.net/kml/2.2\">\n  <Document>\n    <name>";
        append_xml_escaped(m_out, m_name);
        m_out += "</name>\n    <!-- ";
        append_xml_escaped(m_out, description.creator);
        m_out += " -->\n";
    }

    void add(Epoch const& e) override
    {
        if (!is_track_point(e))
            return;
        // Written before the first line is opened, because one Placemark cannot sit inside
        // another.
        if (!m_last)
            append_placemark("Start", e);
        // Sessions 0, 0, 1 give two LineStrings, so no segment is drawn across the gap between
        // them.
        if (!m_session || *m_session != e.session) {
            close_line();
            m_out += "    <Placemark>\n      <name>";
            append_xml_escaped(m_out, m_name);
            m_out += "</name>\n      <LineString>\n        <tessellate>1</tessellate>\n";
            m_out += e.altitude_m ? "        <altitudeMode>absolute</altitudeMode>\n" : "";
            m_out += "        <coordinates>\n";
            m_session = e.session;
        }
        m_out += "          ";
        append_coordinates(m_out, e);
        m_out += '\n';
        m_last = e;
        // The copy serves the end placemark alone, which needs position, altitude and time but no
        // satellites.
        m_last->satellites.clear();
        ++m_points;
    }

    std::string finish() override
    {
        // The open line has to end before the end placemark begins. Without any point neither is
        // written, and the document holds just its name and creator.
        close_line();
        if (m_last)
            append_placemark("End", *m_last);
        m_out += "  </Document>\n</kml>\n";
        return std::move(m_out);
    }

    std::size_t points() const override { return m_points; }

private:
    void close_line()
    {
        // Does nothing when no line is open, as on the first point or in an empty track.
        if (m_session)
            m_out += "        </coordinates>\n      </LineString>\n    </Placemark>\n";
        m_session.reset();
    }

    void append_placemark(std::string_view name, Epoch const& e)
    {
        m_out += "    <Placemark>\n      <name>";
        m_out += name;
        m_out += "</name>\n";
        if (e.utc_ms) {
            m_out += "      <TimeStamp><when>";
            append_utc(m_out, *e.utc_ms);
            m_out += "</when></TimeStamp>\n";
        }
        m_out += "      <Point>\n";
        m_out += e.altitude_m ? "        <altitudeMode>absolute</altitudeMode>\n" : "";
        m_out += "        <coordinates>";
        append_coordinates(m_out, e);
        m_out += "</coordinates>\n      </Point>\n    </Placemark>\n";
    }

    std::string m_name;
    std::string m_out;
    std::optional<std::size_t> m_session;
    std::optional<Epoch> m_last;
    std::size_t m_points = 0;
};

}

std::unique_ptr<TrackWriter> make_kml_writer(TrackDescription description)
{
    return std::make_unique<KmlWriter>(std::move(description));
}

}
