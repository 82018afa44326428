/*
 * Turns one instant of the simulated boat and sky into a batch of NMEA sentences. epoch advances
 * the boat, then takes attitude, satellite view and position error for that same instant and
 * formats them in a fixed order; on full epochs satellites adds GSA and GSV from the same view and
 * HDOP. Heading noise, sky and position error draw from one random generator, so the order of the
 * draws is part of what a seed reproduces. The position error and the fix quality it was scaled
 * for live on between calls, which makes each epoch depend on the ones before it.
 */
#include "nmea_stream.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <ctime>
#include <numbers>

#include "nmea_writer.h"

namespace sim {

namespace {

constexpr double KMH_PER_KNOT = 1.852;
// Equal to the default declination_deg of MagTruth but not linked to it, so the two have to be
// changed together.
constexpr double MAGNETIC_VARIATION_E = 2.0;
// Only reported in its own GGA field; it is not added to the altitude.
constexpr double GEOID_SEPARATION_M = 48.5;
constexpr double ANTENNA_HEIGHT_M = 2.5;
// The attitude filter in "smooth" mode trades response for calm: about this
// much of the sea's roll and pitch gets through.
constexpr double SMOOTH_ATTITUDE_GAIN = 0.7;

// The broken-down time is kept beside the texts because ZDA needs the four-digit year, which
// ddmmyy no longer holds.
struct Utc {
    std::string time; // hhmmss.ss
    std::string date; // ddmmyy
    std::tm tm {};
};

Utc utc_fields(std::chrono::system_clock::time_point when)
{
    using namespace std::chrono;
    // Hundredths are cut off, not rounded, so 59.999 s is written 59.99 and never 60.00. Seconds
    // and hundredths both come from this one count and cannot disagree.
    auto const centis = duration_cast<milliseconds>(when.time_since_epoch()).count() / 10;
    std::time_t const seconds = static_cast<std::time_t>(centis / 100);
    Utc out;
    ::gmtime_r(&seconds, &out.tm);
    char text[32];
    std::snprintf(text, sizeof text, "%02d%02d%02d.%02d", out.tm.tm_hour, out.tm.tm_min, out.tm.tm_sec,
        static_cast<int>(centis % 100));
    out.time = text;
    // tm_mon counts from 0 and tm_year from 1900: the year 2031 is held as 131, and 131 % 100
    // gives 31.
    std::snprintf(text, sizeof text, "%02d%02d%02d", out.tm.tm_mday, out.tm.tm_mon + 1, out.tm.tm_year % 100);
    out.date = text;
    return out;
}

// Two is the least width, not the greatest: 7 becomes "07", while 112 stays "112".
std::string two_digits(int value)
{
    char text[16];
    std::snprintf(text, sizeof text, "%02d", value);
    return text;
}

// Position scatter of each solution, metres (about one sigma per axis).
// RTK fixed on a short baseline: a few millimetres, so that 95 % of the
// positions of a still antenna fall within about 1.5 cm.
double scatter_m(int quality)
{
    switch (quality) {
    case 4: return 0.006;
    case 5: return 0.25;
    default: return 1.2;
    }
}

// Maps the GGA quality to the mode letter. RMC and VTG both call it, so they show the same mode; a
// quality other than 4, 5 or 2 is reported as A.
char rmc_mode(int quality)
{
    switch (quality) {
    case 4: return 'R';
    case 5: return 'F';
    case 2: return 'D';
    default: return 'A';
    }
}

}

// Keeps a reference to the boat, which must outlive the stream. Changes made to the boat elsewhere
// show up in the next epoch.
NmeaStream::NmeaStream(BoatModel& boat, SkyModel sky, std::uint32_t seed)
    : m_boat(boat)
    , m_sky(std::move(sky))
    , m_noise(seed)
{
}

std::vector<std::string> NmeaStream::epoch(EpochInput const& in)
{
    std::vector<std::string> out;
    // Has to come before lat() and lon() are read below, since they return the position reached by
    // the last advance.
    m_boat.advance_to(in.t);
    Attitude a = m_boat.attitude_at(in.t);
    auto const& opts = m_boat.options();
    if (in.smooth_attitude) {
        // The filter damps the sea, not the way the antenna is mounted.
        a.roll_deg = opts.mount_roll_deg + (a.roll_deg - opts.mount_roll_deg) * SMOOTH_ATTITUDE_GAIN;
        // With a mounting pitch of 5 and a momentary pitch of 9, the sea's share is 4 and the
        // result is 5 + 4 * 0.7 = 7.8.
        a.pitch_deg = opts.mount_pitch_deg + (a.pitch_deg - opts.mount_pitch_deg) * SMOOTH_ATTITUDE_GAIN;
    }
    // Each heading source has its own noise. Drawn only when asked for, so
    // a given seed keeps the rest of its stream.
    double gnss_heading = a.heading_deg;
    double attitude_heading = a.heading_deg;
    if (opts.heading_noise_deg > 0) {
        std::normal_distribution<double> heading_noise(0.0, opts.heading_noise_deg);
        // 360 is added because fmod keeps the sign of its argument: heading 1 with noise -3
        // becomes 358 instead of -2.
        gnss_heading = std::fmod(gnss_heading + heading_noise(m_noise) + 360.0, 360.0);
        attitude_heading = std::fmod(attitude_heading + heading_noise(m_noise) + 360.0, 360.0);
    }
    Utc const utc = utc_fields(in.utc);
    auto const view = m_sky.view_at(in.t, m_noise);
    m_used = static_cast<int>(std::count_if(view.begin(), view.end(), [](auto const& v) { return v.used; }));
    // More satellites give a lower value: 12 used give 0.5 + 6 / 12 = 1.0. With none used, max
    // avoids the division by zero and the result is 6.5.
    double const hdop = std::clamp(0.5 + 6.0 / std::max(m_used, 1), 0.5, 9.9);

    // Position error wanders slowly, as a receiver's does, rather than
    // jumping from one epoch to the next.
    // A new solution (RTK fixed after GNSS) jumps to its own scatter at
    // once, as a receiver's position does when it fixes.
    if (in.fix_quality != m_quality) {
        // Going from quality 1 to 4 the ratio is 0.006 / 1.2 = 0.005, so an error of 1 m shrinks
        // to 5 mm; on the way back it grows 200 times. Without this the old error would fade by
        // only 5 % per epoch.
        double const ratio = scatter_m(in.fix_quality) / scatter_m(m_quality);
        for (double& e : m_error_m)
            e *= ratio;
        m_quality = in.fix_quality;
    }
    // The step of 0.3 fits the decay of 0.95 below: the error settles at 0.3 / sqrt(1 - 0.95 *
    // 0.95), about 0.96 of scatter_m, per axis. Changing one of the two factors alone changes the
    // scatter.
    std::normal_distribution<double> step(0.0, scatter_m(in.fix_quality) * 0.3);
    for (double& e : m_error_m)
        e = e * 0.95 + step(m_noise);
    double const north_m = m_error_m[0], east_m = m_error_m[1];
    double const lat = m_boat.lat() + north_m / 111320.0;
    // A degree of longitude shrinks with the cosine of the latitude: at 43.27 degrees it is about
    // 81 km instead of 111 km, so the same metres make more degrees.
    double const lon = m_boat.lon() + east_m / (111320.0 * std::cos(lat * std::numbers::pi / 180.0));
    auto const nlat = nmea_latitude(lat);
    auto const nlon = nmea_longitude(lon);
    double const sog = m_boat.sog_kn(in.t);
    double const cog = m_boat.cog_deg(in.t);

    FieldList gga("GNGGA");
    gga.add(utc.time)
        .add(nlat.value)
        .add(nlat.hemisphere)
        .add(nlon.value)
        .add(nlon.hemisphere)
        .add(in.fix_quality)
        .add(two_digits(m_used))
        .add(hdop, 2)
        .add(ANTENNA_HEIGHT_M + a.heave_m + m_error_m[2] * 1.5, 3)
        .add('M')
        .add(GEOID_SEPARATION_M, 3)
        .add('M');
    // Age and station are filled only for a fix other than 1 with a known age. Otherwise two empty
    // fields take their place, so the sentence has the same number of fields either way.
    if (in.correction_age_s && in.fix_quality != 1) {
        gga.add(*in.correction_age_s, 1);
        char station[8];
        // The remainder keeps the station to four digits: 12345 is sent as 2345, and a missing one
        // as 0000.
        std::snprintf(station, sizeof station, "%04d", in.station_id.value_or(0) % 10000);
        gga.add(std::string_view(station));
    } else {
        gga.add_empty(2);
    }
    out.push_back(gga.sentence());

    out.push_back(FieldList("GNRMC")
                      .add(utc.time)
                      .add('A')
                      .add(nlat.value)
                      .add(nlat.hemisphere)
                      .add(nlon.value)
                      .add(nlon.hemisphere)
                      .add(sog, 3)
                      .add(cog, 2)
                      .add(utc.date)
                      .add(MAGNETIC_VARIATION_E, 1)
                      .add('E')
                      .add(rmc_mode(in.fix_quality))
                      .add('V')
                      .sentence());

    // East variation is subtracted from the true course; 360 is added first so that a course of 1
    // gives 359 and not -1.
    double const cog_magnetic = std::fmod(cog - MAGNETIC_VARIATION_E + 360.0, 360.0);
    out.push_back(FieldList("GNVTG")
                      .add(cog, 2)
                      .add('T')
                      .add(cog_magnetic, 2)
                      .add('M')
                      .add(sog, 3)
                      .add('N')
                      .add(sog * KMH_PER_KNOT, 3)
                      .add('K')
                      .add(rmc_mode(in.fix_quality))
                      .sentence());

    out.push_back(FieldList("GNHDT").add(gnss_heading, 2).add('T').sentence());
    out.push_back(FieldList("HEROT").add(a.rate_of_turn_deg_min, 1).add('A').sentence());
    // Pitch goes before roll here, while YXXDR below sends roll first.
    out.push_back(
        FieldList("PFEC").add("GPatt").add(attitude_heading, 1).add(a.pitch_deg, 1).add(a.roll_deg, 1).sentence());
    out.push_back(FieldList("PFEC").add("GPhve").add(a.heave_m, 3).add('A').sentence());

    // Height and period drift slowly around their options, by 8 % and 4 %: 1.2 m swings between
    // about 1.10 and 1.30 m, once in 2 * pi * 11, about 69 s.
    double const wave_height = opts.wave_height_m * (1.0 + 0.08 * std::sin(in.t / 11.0));
    double const wave_period = opts.wave_period_s * (1.0 + 0.04 * std::sin(in.t / 13.0));
    // Each measurement is a group of four fields: type, value, unit and name. A new one must bring
    // all four, or the groups after it are misread.
    out.push_back(FieldList("YXXDR")
                      .add('A')
                      .add(a.roll_deg, 1)
                      .add('D')
                      .add("ROLL")
                      .add('A')
                      .add(a.pitch_deg, 1)
                      .add('D')
                      .add("PTCH")
                      .add('D')
                      .add(a.heave_m, 2)
                      .add('M')
                      .add("HEAVE")
                      .add('D')
                      .add(wave_height, 2)
                      .add('M')
                      .add("WHGT")
                      .add('G')
                      .add(wave_period, 1)
                      .add('S')
                      .add("WPER")
                      .sentence());

    if (in.full) {
        satellites(out, view, hdop);
        double const bar = 1.0132 + 0.0008 * std::sin(in.t / 600.0);
        double const air_c = 19.5 + 0.3 * std::sin(in.t / 300.0);
        // Quantities that are not simulated are left empty but keep their unit letters, because a
        // reader finds MDA values by position.
        out.push_back(FieldList("WIMDA")
                          .add(bar * 29.5300, 3)
                          .add('I')
                          .add(bar, 4)
                          .add('B')
                          .add(air_c, 1)
                          .add('C')
                          .add_empty()
                          .add('C')
                          .add_empty(3)
                          .add('C')
                          .add_empty()
                          .add('T')
                          .add_empty()
                          .add('M')
                          .add_empty()
                          .add('N')
                          .add_empty()
                          .add('M')
                          .sentence());
        // ZDA needs both a full epoch and burst load; a full epoch alone does not send it.
        if (m_sky.burst()) {
            out.push_back(FieldList("GNZDA")
                              .add(utc.time)
                              .add(two_digits(utc.tm.tm_mday))
                              .add(two_digits(utc.tm.tm_mon + 1))
                              .add(utc.tm.tm_year + 1900)
                              .add("00")
                              .add("00")
                              .sentence());
        }
    }
    return out;
}

// Writes one GSA per constellation with satellites in use, then the GSV groups of each of its
// signals. The lists hold pointers into view, which must stay unchanged during the call.
void NmeaStream::satellites(std::vector<std::string>& out, std::vector<SatelliteView> const& view, double hdop)
{
    for (Constellation const c : ALL_CONSTELLATIONS) {
        std::vector<SatelliteView const*> mine;
        for (auto const& v : view)
            if (v.satellite->constellation == c)
                mine.push_back(&v);

        std::vector<std::string> used;
        for (auto const* v : mine)
            if (v->used)
                used.push_back(two_digits(v->satellite->prn));
        if (!used.empty()) {
            FieldList gsa("GNGSA");
            gsa.add('A').add('3');
            // GSA has exactly 12 satellite slots. Unused ones are sent empty, and satellites
            // beyond the twelfth are left out here though they still count in m_used.
            for (std::size_t i = 0; i < 12; ++i)
                gsa.add(i < used.size() ? std::string_view(used[i]) : std::string_view());
            gsa.add(hdop * 1.6, 2).add(hdop, 2).add(hdop * 1.3, 2).add(system_id_of(c));
            out.push_back(gsa.sentence());
        }

        for (auto const& signal : m_sky.signals(c)) {
            std::vector<SatelliteView const*> tracked;
            // The position in this epoch's list decides, not the PRN: with stride 2 and five
            // satellites, numbers 0, 2 and 4 are tracked. The stride must be at least 1, as 0
            // would divide by zero.
            for (std::size_t i = 0; i < mine.size(); ++i)
                if (i % static_cast<std::size_t>(signal.stride) == 0)
                    tracked.push_back(mine[i]);
            // Four satellites fit in a message, rounded up: 9 need (9 + 3) / 4 = 3. A signal with
            // none still gets one message, with the count 00 and no satellite blocks.
            std::size_t const messages = std::max<std::size_t>(1, (tracked.size() + 3) / 4);
            for (std::size_t m = 0; m < messages; ++m) {
                FieldList gsv(std::string(talker_of(c)) + "GSV");
                gsv.add(static_cast<int>(messages))
                    .add(static_cast<int>(m + 1))
                    .add(two_digits(static_cast<int>(tracked.size())));
                for (std::size_t i = m * 4; i < std::min(tracked.size(), m * 4 + 4); ++i) {
                    auto const* v = tracked[i];
                    char block[48];
                    // The remainder is taken after rounding, so 359.6 becomes 360 and is sent as
                    // 000. The text ends with a comma, which alone leaves the signal field empty
                    // for a blocked satellite.
                    std::snprintf(block, sizeof block, "%02d,%02d,%03d,", v->satellite->prn,
                        static_cast<int>(std::lround(v->elevation)), static_cast<int>(std::lround(v->azimuth)) % 360);
                    // A blocked satellite is listed where it is, with an
                    // empty signal field.
                    if (!v->blocked) {
                        std::size_t const used = std::strlen(block);
                        // A weak signal stops at 00 instead of going negative: 2 with an offset of
                        // -5 is sent as 00, which is not the same as the empty field of a blocked
                        // satellite.
                        std::snprintf(block + used, sizeof block - used, "%02d",
                            static_cast<int>(std::lround(std::max(0.0, v->snr + signal.snr_offset))));
                    }
                    gsv.add(std::string_view(block));
                }
                gsv.add(signal.signal_id);
                out.push_back(gsv.sentence());
            }
        }
    }
}

}
