/*
 * Turns a recorded session into typed samples in one pass, then works out which time spans the
 * report looks at. read_session feeds the lines to a Reader, which parts sent commands from
 * antenna output and fills the SessionData it was given. Its finish() must follow the last line,
 * because satellites and an open raw span are held back until something closes them. phases_of
 * then works on the filled result: usable commissioning steps decide the spans, otherwise speeds,
 * raw spans and corrections do. Spans are half-open, hence the `+ 1` wherever one has to include
 * its last millisecond.
 */
#include "session_data.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <map>

#include "base_station.h"
#include "nmea_line.h"

namespace report {

namespace {

// Subtracted from each raw axis count to centre it: a count of 131172 becomes +100, one of 130972
// becomes -100.
constexpr double MAG_ZERO_COUNT = 131072;

// NMEA packs degrees and minutes into one number, ddmm.mmm: 4807.038 splits into 48 whole degrees
// and 7.038 minutes, giving 48 + 7.038 / 60 = 48.1173. The sign comes from the hemisphere letter
// alone, so a value whose letter is empty or unknown yields nothing rather than a position on a
// guessed side.
std::optional<double> degrees_of(NmeaLine const& s, std::size_t value, std::size_t hemisphere)
{
    auto const v = number_field(s, value);
    if (!v || hemisphere >= s.fields.size())
        return std::nullopt;
    double const d = std::floor(*v / 100) + std::fmod(*v, 100) / 60;
    auto const h = s.fields[hemisphere];
    if (h == "S" || h == "W")
        return -d;
    if (h == "N" || h == "E")
        return d;
    return std::nullopt;
}

// BeiDou appears under two talkers. A talker outside the table, such as the combined "GN", gives
// none, and satellites() then drops the whole sentence.
std::optional<Constellation> constellation_of(std::string_view talker)
{
    static constexpr std::pair<std::string_view, Constellation> TALKERS[] = {
        { "GP", Constellation::Gps },
        { "GL", Constellation::Glonass },
        { "GA", Constellation::Galileo },
        { "GB", Constellation::BeiDou },
        { "BD", Constellation::BeiDou },
        { "GQ", Constellation::Qzss },
        { "GI", Constellation::NavIC },
    };
    for (auto const& [name, c] : TALKERS)
        if (name == talker)
            return c;
    return std::nullopt;
}

double wrap360(double a)
{
    // std::fmod keeps the sign of its first argument, so -10 stays -10 and needs the added turn to
    // become 350.
    double r = std::fmod(a, 360.0);
    return r < 0 ? r + 360.0 : r;
}

std::string_view trim_word(std::string_view line)
{
    while (!line.empty() && line.front() == ' ')
        line.remove_prefix(1);
    return line;
}

// Only `line` is upper-cased, so `word` must be passed in capitals. The word has to end at a space
// or at the end of the line: "mag_raw 1" matches "MAG_RAW", "MAG_RAWX" does not.
bool starts_with_word(std::string_view line, std::string_view word)
{
    if (line.size() < word.size())
        return false;
    for (std::size_t i = 0; i < word.size(); ++i)
        if (std::toupper(static_cast<unsigned char>(line[i])) != word[i])
            return false;
    return line.size() == word.size() || line[word.size()] == ' ';
}

// A step whose times are missing, not numbers, negative or not in increasing order gets no
// interval. The finite check has to come before the casts, since converting NaN or infinity to an
// integer is undefined.
std::optional<Interval> interval_of(app::json const& step)
{
    auto const start = step.find("startMs");
    auto const end = step.find("endMs");
    if (start == step.end() || end == step.end() || !start->is_number() || !end->is_number())
        return std::nullopt;
    auto const s = start->get<double>();
    auto const e = end->get<double>();
    if (!std::isfinite(s) || !std::isfinite(e) || e <= s || s < 0)
        return std::nullopt;
    return Interval { static_cast<std::int64_t>(s), static_cast<std::int64_t>(e) };
}

// Carries the state that spans several lines: the open raw span, the latest attitude, the samples
// awaiting a heading and the satellites of the current second. It keeps a reference to its output,
// which must outlive it.
class Reader {
public:
    explicit Reader(SessionData& out)
        : m_out(out)
    {
    }

    void line(TimedLine const& l)
    {
        // first_ms is the time of the first line read, whereas last_ms is a running maximum, so a
        // line with an earlier time cannot pull the end back.
        if (!m_seen_any) {
            m_out.first_ms = l.ms;
            m_seen_any = true;
        }
        m_out.last_ms = std::max(m_out.last_ms, l.ms);
        if (l.stream == LineStream::Sent)
            sent(l);
        else
            antenna(l);
    }

    void finish()
    {
        // Satellites are otherwise written out only when a later second begins, so without this
        // the last second would be lost.
        flush_sky();
        // Raw samples still on at the end of the recording: the span closes just after the last
        // line.
        if (m_raw_since)
            m_out.mag_raw.push_back({ *m_raw_since, m_out.last_ms + 1 });
    }

private:
    void sent(TimedLine const& l)
    {
        auto const text = trim_word(l.text);
        if (starts_with_word(text, "MAG_RAW")) {
            // A '1' anywhere after the command word means on; everything else, including a bare
            // MAG_RAW, means off. A repeated "on" keeps the first start, and an "off" with no span
            // open does nothing.
            bool const on = text.substr(7).find('1') != std::string_view::npos;
            if (on && !m_raw_since)
                m_raw_since = l.ms;
            if (!on && m_raw_since) {
                m_out.mag_raw.push_back({ *m_raw_since, l.ms + 1 });
                m_raw_since.reset();
            }
        } else if (starts_with_word(text, "MAG_CAL_SET")) {
            // Pairs that do not parse leave the previous calibration and its time in place.
            if (auto cal = MagCalibration::from_pairs(text.substr(11))) {
                // Must run before calibration_sent is assigned, as that field also marks whether a
                // calibration was already sent. Later commands replace calibration_sent but leave
                // calibration_before as it was at the first one.
                if (!m_out.calibration_sent)
                    m_out.calibration_before = reported_before(*cal);
                m_out.calibration_sent = cal;
                m_out.calibration_sent_ms = l.ms;
            }
        } else if (starts_with_word(text, "RTCM")) {
            if (!m_out.first_correction_ms)
                m_out.first_correction_ms = l.ms;
            ++m_out.corrections_sent;
            // Each message is tried until one yields a base position; after that the decoding is
            // skipped and the first position stays.
            if (!m_out.base_ecef_m) {
                auto const hex = text.find("hex=");
                if (hex != std::string_view::npos)
                    if (auto base = base_station_of_hex(text.substr(hex + 4))) {
                        m_out.base_ecef_m = base->ecef_m;
                        m_out.base_station_id = base->station_id;
                    }
            }
        }
    }

    void antenna(TimedLine const& l)
    {
        if (l.text.starts_with("SL ")) {
            reply(l);
            return;
        }
        auto const s = parse_nmea(l.text);
        if (!s)
            return;
        // Field indexes count from the first field after the sentence type. Field 13, the station,
        // is the last one read, hence the minimum of 14.
        if (s->type == "GGA" && s->fields.size() >= 14) {
            auto const q = number_field(*s, 5);
            // A GGA without a quality is dropped whole, while one with a quality but no position
            // is kept with empty coordinates.
            if (!q)
                return;
            FixSample f { l.ms, static_cast<int>(*q), degrees_of(*s, 1, 2), degrees_of(*s, 3, 4), number_field(*s, 8),
                std::nullopt, number_field(*s, 12), std::nullopt };
            if (auto n = number_field(*s, 6))
                f.satellites = static_cast<int>(*n);
            if (auto st = number_field(*s, 13))
                f.station = static_cast<int>(*st);
            m_out.fixes.push_back(f);
        } else if (s->type == "RMC" && s->fields.size() >= 11) {
            if (auto v = number_field(*s, 6))
                m_out.speeds_kn.emplace_back(l.ms, *v);
            // West is stored as negative: "3.5,W" becomes -3.5. The latest sentence that carries a
            // variation wins.
            if (auto var = number_field(*s, 9); var && s->fields[10].size() == 1)
                m_out.variation_deg = s->fields[10] == "W" ? -*var : *var;
        } else if (s->type == "HDT") {
            if (auto h = number_field(*s, 0))
                gnss_heading(*h);
        } else if (s->type == "PFEC" && !s->fields.empty() && s->fields[0] == "GPatt") {
            auto const pitch = number_field(*s, 2);
            auto const roll = number_field(*s, 3);
            // Roll and pitch are replaced only as a pair, so a magnetometer sample never combines
            // angles from two sentences. The pair stays in force until the next complete one.
            if (pitch && roll) {
                m_roll = roll;
                m_pitch = pitch;
            }
        } else if (s->type == "PMMCR" && s->fields.size() >= 3) {
            auto const x = number_field(*s, 0), y = number_field(*s, 1), z = number_field(*s, 2);
            if (x && y && z) {
                m_out.mag.push_back({ l.ms, { *x - MAG_ZERO_COUNT, *y - MAG_ZERO_COUNT, *z - MAG_ZERO_COUNT },
                    std::nullopt, m_roll, m_pitch });
                // Kept as an index because m_out.mag may reallocate as it grows, which would
                // invalidate a pointer. gnss_heading() fills in the sample's heading later.
                m_pending_mag.push_back(m_out.mag.size() - 1);
            }
        } else if (s->type == "GSV") {
            satellites(*s, l.ms);
        }
    }

    // The calibration in force before `sent`: the last one the antenna
    // reported that differs from it. The answer to the MAG_CAL_GET that
    // follows a MAG_CAL_SET may carry the same time as the command in the
    // index, and must not pass for the calibration before.
    std::optional<MagCalibration> reported_before(MagCalibration const& sent) const
    {
        // Searches from the newest report backwards. The comparison is exact, which works because
        // both sides come from from_pairs: the same text gives the same numbers.
        for (auto it = m_reported.rbegin(); it != m_reported.rend(); ++it)
            if (!(*it == sent))
                return *it;
        // Reached when every report equals the calibration sent, or when there is none. In the
        // first case the equal calibration is returned all the same.
        return m_reported.empty() ? std::nullopt : std::optional(m_reported.back());
    }

    // The last INFO and CONFIG lines win, and a successful CONFIG_SET reply counts as a
    // configuration. Calibrations are collected only until the first valid MAG_CAL_SET, as later
    // replies cannot describe the state before it.
    void reply(TimedLine const& l)
    {
        auto const text = l.text;
        if (text.starts_with("SL INFO "))
            m_out.info_line = std::string(text);
        else if (text.starts_with("SL CONFIG ") || text.starts_with("SL CONFIG_SET ok=1"))
            m_out.config_line = std::string(text);
        else if (text.starts_with("SL MAG_CAL ") && !m_out.calibration_sent)
            if (auto cal = MagCalibration::from_pairs(text.substr(11)))
                m_reported.push_back(*cal);
    }

    // Samples that came between two headings get the heading of their
    // place in between: the stream is in time order and the samples evenly
    // spaced, so their rank tells the fraction.
    void gnss_heading(double deg)
    {
        if (m_last_heading) {
            // std::remainder gives the shorter way round, between -180 and 180, so crossing north
            // works. From 350 to 10 the step is 20, not -340; three pending samples make n = 4 and
            // receive 355, 0 and 5.
            double const step = std::remainder(deg - *m_last_heading, 360.0);
            double const n = static_cast<double>(m_pending_mag.size()) + 1;
            for (std::size_t i = 0; i < m_pending_mag.size(); ++i)
                m_out.mag[m_pending_mag[i]].gnss_heading_deg
                    = wrap360(*m_last_heading + step * (static_cast<double>(i) + 1) / n);
        }
        // Cleared even when no earlier heading exists, so samples before the first heading keep
        // none. Those after the last heading are never reached and keep none either.
        m_pending_mag.clear();
        m_last_heading = deg;
    }

    void satellites(NmeaLine const& s, std::int64_t ms)
    {
        auto const c = constellation_of(s.talker);
        // The size check also protects the unsigned subtraction below, which would wrap around
        // with fewer than three fields.
        if (!c || s.fields.size() < 3)
            return;
        // Sightings are merged within one second of recording time: 12000 to 12999 ms all fall in
        // second 12. Flushing has to precede the update of m_sky_second and the insertions, or
        // satellites of two seconds would mix.
        if (ms / 1000 != m_sky_second)
            flush_sky();
        // The integer division drops an incomplete block. With 8 fields, (8 - 3) / 4 * 4 = 4, so
        // the blocks end at 7 and field 7 is left out.
        m_sky_second = ms / 1000;
        // Four fields a satellite after the three counts; a trailing odd
        // field is the signal's ID.
        std::size_t const blocks_end = 3 + (s.fields.size() - 3) / 4 * 4;
        for (std::size_t i = 3; i < blocks_end; i += 4) {
            auto const prn = number_field(s, i);
            auto const el = number_field(s, i + 1);
            auto const az = number_field(s, i + 2);
            // The elevation range matters downstream: sky_figures derives an array index from it,
            // and a negative one could fall outside.
            if (!prn || !el || !az || *el < 0 || *el > 90)
                continue;
            auto const cn0 = number_field(s, i + 3);
            // Makes the PRN unique across constellations: Galileo has the value 2, so its PRN 12
            // becomes 2012.
            auto const key = static_cast<int>(*c) * 1000 + static_cast<int>(*prn);
            // try_emplace leaves an existing entry alone, so the first sentence of the second
            // fixes time and place. Further sentences for the same satellite, for instance on
            // another signal, can only raise its C/N0.
            auto [it, added] = m_second.try_emplace(
                key, SkySighting { ms, *c, static_cast<int>(*prn), *el, wrap360(*az), std::nullopt });
            if (cn0 && (!it->second.cn0_dbhz || *cn0 > *it->second.cn0_dbhz))
                it->second.cn0_dbhz = cn0;
        }
    }

    void flush_sky()
    {
        for (auto const& [key, sighting] : m_second)
            m_out.sky.push_back(sighting);
        m_second.clear();
    }

    SessionData& m_out;
    bool m_seen_any = false;
    std::optional<std::int64_t> m_raw_since;
    std::vector<MagCalibration> m_reported; // before the first MAG_CAL_SET
    std::optional<double> m_last_heading;
    std::optional<double> m_roll;
    std::optional<double> m_pitch;
    std::vector<std::size_t> m_pending_mag;
    std::int64_t m_sky_second = -1;
    std::map<int, SkySighting> m_second;
};

}

// Indexed by the enum's value, so the names must stay in the order of Constellation.
char const* constellation_name(Constellation c)
{
    static constexpr char const* NAMES[] = { "GPS", "GLONASS", "Galileo", "BeiDou", "QZSS", "NavIC" };
    return NAMES[static_cast<std::size_t>(c)];
}

// Reads space-separated key=value tokens in any order and ignores unknown keys. The six keys in
// HARD and DIAGONAL are required; if one is missing, or a diagonal term is zero or negative, there
// is no calibration at all.
std::optional<MagCalibration> MagCalibration::from_pairs(std::string_view pairs)
{
    std::map<std::string, double, std::less<>> values;
    std::size_t pos = 0;
    while (pos < pairs.size()) {
        auto const start = pairs.find_first_not_of(' ', pos);
        if (start == std::string_view::npos)
            break;
        auto end = pairs.find(' ', start);
        if (end == std::string_view::npos)
            end = pairs.size();
        auto const token = pairs.substr(start, end - start);
        pos = end;
        auto const eq = token.find('=');
        if (eq == std::string_view::npos)
            continue;
        double v = 0;
        auto const text = token.substr(eq + 1);
        auto const [last, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
        // The number must fill the whole value, so "1.5x" is discarded like a missing key. With a
        // repeated key, the last valid value wins.
        if (ec == std::errc() && last == text.data() + text.size())
            values[std::string(token.substr(0, eq))] = v;
    }
    static constexpr char const* HARD[] = { "hx", "hy", "hz" };
    static constexpr char const* DIAGONAL[] = { "a00", "a11", "a22" };
    MagCalibration cal;
    for (std::size_t k = 0; k < 3; ++k) {
        auto const h = values.find(HARD[k]);
        auto const a = values.find(DIAGONAL[k]);
        if (h == values.end() || a == values.end() || a->second <= 0)
            return std::nullopt;
        cal.hard_iron_milli_ut[k] = h->second;
        // Diagonal terms arrive in millionths: a00=1020000 gives a scale of 1.02.
        cal.scale[k] = a->second / 1'000'000.0;
    }
    auto const en = values.find("en");
    // Without an "en" key the calibration counts as enabled, although the struct's own default is
    // false.
    cal.enabled = en == values.end() || en->second != 0;
    if (auto const norm = values.find("norm"); norm != values.end())
        cal.norm_milli_ut = norm->second;
    return cal;
}

SessionData read_session(RecordingFolder const& recording)
{
    SessionData out;
    out.metadata = recording.metadata;
    Reader reader(out);
    for_each_line(recording, [&](TimedLine const& l) { reader.line(l); });
    reader.finish();

    auto const commissioning = out.metadata.find("commissioning");
    if (commissioning != out.metadata.end() && commissioning->is_object()) {
        auto const steps = commissioning->find("steps");
        if (steps != commissioning->end() && steps->is_array())
            for (auto const& step : *steps) {
                // Entries without a text id are left out. One with unusable times is still listed,
                // without an interval, and phases_of passes over it.
                if (!step.is_object() || !step.contains("id") || !step["id"].is_string())
                    continue;
                CommissioningStep s;
                s.id = step["id"].get<std::string>();
                s.interval = interval_of(step);
                s.skipped = step.value("skipped", false);
                out.steps.push_back(std::move(s));
            }
    }
    return out;
}

SessionPhases phases_of(SessionData const& data)
{
    SessionPhases p;
    for (auto const& step : data.steps) {
        // Skipped or untimed steps do not count, so a session with nothing else is treated as an
        // ordinary recording.
        if (step.skipped || !step.interval)
            continue;
        // Any usable step sets this, even one such as "details" that fills no period. Phases
        // without a step then stay empty rather than being inferred from the data.
        p.from_steps = true;
        if (step.id == "dock")
            p.dock = step.interval;
        else if (step.id == "compass")
            p.compass = step.interval;
        else if (step.id == "turn")
            p.turn = step.interval;
        else if (step.id == "rtk")
            p.rtk = step.interval;
    }
    if (p.from_steps)
        return p;

    // An ordinary recording: the compass where raw samples were on, the
    // dock the longest stretch without way on.
    if (!data.mag_raw.empty())
        p.compass = data.mag_raw.back();
    std::optional<Interval> best;
    std::optional<std::int64_t> since;
    constexpr double STILL_KN = 0.3;
    // Runs one index past the end, where `still` is false, so a stretch that lasts to the final
    // sample gets closed as well.
    for (std::size_t i = 0; i <= data.speeds_kn.size(); ++i) {
        // Samples inside the compass span count as moving, which keeps a slow calibration turn
        // from being taken for the dock.
        bool const still = i < data.speeds_kn.size() && data.speeds_kn[i].second < STILL_KN
            && !(p.compass && p.compass->contains(data.speeds_kn[i].first));
        if (still && !since)
            since = data.speeds_kn[i].first;
        if (!still && since) {
            // A stretch ends at the first sample that is no longer still: 0.1 kn at 0 ms, 0.2 at
            // 1000 and 0.5 at 2000 give 0 to 2000.
            std::int64_t const end = i < data.speeds_kn.size() ? data.speeds_kn[i].first : data.last_ms + 1;
            // The strict comparison keeps the earliest of equally long stretches.
            if (!best || end - *since > best->end_ms - best->start_ms)
                best = Interval { *since, end };
            since.reset();
        }
    }
    p.dock = best;
    if (data.first_correction_ms)
        p.rtk = Interval { *data.first_correction_ms, data.last_ms + 1 };
    return p;
}

}
