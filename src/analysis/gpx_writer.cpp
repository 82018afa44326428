// GPX 1.1: one track, a segment per link session, a point per epoch with a
// position. Speed and course go in Garmin's TrackPointExtension (v2), which
// GPX readers know, since GPX 1.1 itself dropped them.

#include "track_writer.h"

namespace analysis {

namespace {

// Speeds are held in knots but the extension wants metres per second: 10 kn becomes about 5.14.
constexpr double METRES_PER_SECOND_PER_KNOT = 1852.0 / 3600.0;

// The GPX fix type: what kind of solution, not its quality grade. RTK and
// SBAS solutions are differential; quality 6 to 8 are not measurements.
std::string_view gpx_fix(Epoch const& e)
{
    // An epoch without a fix value counts as None and falls through to "none", as do the
    // estimated, manual and simulated qualities. For a plain GNSS fix only GSA mode 2 gives "2d";
    // a missing mode gives "3d".
    switch (e.fix.value_or(FixQuality::None)) {
    case FixQuality::Gnss: return e.gsa_mode == 2 ? "2d" : "3d";
    case FixQuality::Dgnss:
    case FixQuality::RtkFixed:
    case FixQuality::RtkFloat: return "dgps";
    case FixQuality::Pps: return "pps";
    default: return "none";
    }
}

// Builds the whole document in one string: the constructor writes the head, add appends points,
// and finish closes the open elements. The track element is open from construction on, so the text
// is well-formed XML only after finish.
class GpxWriter final : public TrackWriter {
public:
    explicit GpxWriter(TrackDescription description)
    {
        // Reserving 1 MiB up front spares the many small appends below repeated reallocation at
        // the start.
        m_out.reserve(1u << 20);
        m_out += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                 "<gpx version=\"1.1\" creator=\"";
        // Creator lands in an attribute and name in element text; both are free text, so a quote,
        // "<" or "&" in them would break the XML without escaping.
        append_xml_escaped(m_out, description.creator);
        m_out
            += "\" xmlns=\"http://www.topografix.com/GPX/1/1\""
               " xmlns:gpxtpx=\"http://www.garmin.com/xmlschemas/TrackPointExtension/v2\""
               " xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\""
               " xsi:schemaLocation=\"http://www.topografix.com/GPX/1/1 http://www.topografix.com/GPX/1/1/gpx.xsd\">\n"
               "  <trk>\n    <name>";
        append_xml_escaped(m_out, description.name);
        m_out += "</name>\n";
    }

    void add(Epoch const& e) override
    {
        // The latitude and longitude below are dereferenced without a test, so they depend on this
        // filter.
        if (!is_track_point(e))
            return;
        // Segments open only when a point is about to be written, so a session without positions
        // leaves no empty segment. m_session holds a value exactly while a segment is open, which
        // is what the closing tag here and in finish relies on.
        if (!m_session || *m_session != e.session) {
            if (m_session)
                m_out += "    </trkseg>\n";
            m_out += "    <trkseg>\n";
            m_session = e.session;
        }
        m_out += "      <trkpt lat=\"";
        append_number(m_out, *e.latitude_deg);
        m_out += "\" lon=\"";
        append_number(m_out, *e.longitude_deg);
        m_out += "\">";
        // GPX 1.1 defines the children of a point as a fixed sequence: ele, time, geoidheight,
        // fix, sat, hdop, ageofdgpsdata, extensions. An absent value is left out, but moving one
        // of these blocks would make the file fail schema validation.
        if (e.altitude_m) {
            m_out += "<ele>";
            append_number(m_out, *e.altitude_m);
            m_out += "</ele>";
        }
        if (e.utc_ms) {
            m_out += "<time>";
            append_utc(m_out, *e.utc_ms);
            m_out += "</time>";
        }
        if (e.geoid_separation_m) {
            m_out += "<geoidheight>";
            append_number(m_out, *e.geoid_separation_m);
            m_out += "</geoidheight>";
        }
        m_out += "<fix>";
        m_out += gpx_fix(e);
        m_out += "</fix>";
        if (e.satellites_used) {
            m_out += "<sat>";
            append_integer(m_out, *e.satellites_used);
            m_out += "</sat>";
        }
        if (e.hdop) {
            m_out += "<hdop>";
            append_number(m_out, *e.hdop);
            m_out += "</hdop>";
        }
        if (e.differential_age_s) {
            m_out += "<ageofdgpsdata>";
            append_number(m_out, *e.differential_age_s);
            m_out += "</ageofdgpsdata>";
        }
        // The wrapper is written only if at least one value will go inside it. Speed has to stay
        // ahead of course, as the extension's schema is a sequence too.
        if (e.speed_kn || e.course_deg) {
            m_out += "<extensions><gpxtpx:TrackPointExtension>";
            if (e.speed_kn) {
                m_out += "<gpxtpx:speed>";
                append_number(m_out, *e.speed_kn * METRES_PER_SECOND_PER_KNOT);
                m_out += "</gpxtpx:speed>";
            }
            if (e.course_deg) {
                m_out += "<gpxtpx:course>";
                append_number(m_out, *e.course_deg);
                m_out += "</gpxtpx:course>";
            }
            m_out += "</gpxtpx:TrackPointExtension></extensions>";
        }
        m_out += "</trkpt>\n";
        ++m_points;
    }

    std::string finish() override
    {
        // Without points no segment was opened, and the track then holds just its name.
        if (m_session)
            m_out += "    </trkseg>\n";
        m_out += "  </trk>\n</gpx>\n";
        // The buffer is moved out, so neither add nor a second finish may follow; the point count
        // stays readable.
        return std::move(m_out);
    }

    std::size_t points() const override { return m_points; }

private:
    std::string m_out;
    std::optional<std::size_t> m_session;
    std::size_t m_points = 0;
};

}

std::unique_ptr<TrackWriter> make_gpx_writer(TrackDescription description)
{
    return std::make_unique<GpxWriter>(std::move(description));
}

}
