/*
 * Turns the fields of one NMEA sentence into values of the current epoch and of the running state,
 * with one reader per kind. find_sentence_kind looks a kind up in KINDS and returns the row that
 * holds its minimum field count and its reader. GGA and RMC pass their time field to Access::timed
 * and fill the epoch it returns; other readers write to the state, and some also to the epoch when
 * a.epoch() gives one. Order matters: heading readers weigh their source against the one held, and
 * GSV satellites are collected over a set of sentences before they reach the epoch.
 */
#include "sentence_readers.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace analysis {

namespace {

using Access = EpochAssembler::Access;
using TimedKind = EpochAssembler::TimedKind;

// Values beyond a million either way count as unreadable, so the cast to int loses nothing and
// small sums on the result can't overflow.
std::optional<int> small_int(std::string_view field)
{
    auto const value = parse_int_field(field);
    if (!value || *value < -1'000'000 || *value > 1'000'000)
        return std::nullopt;
    return static_cast<int>(*value);
}

// The sources that an uncorrected magnetic heading must not replace.
bool is_true_source(HeadingSource source)
{
    return source == HeadingSource::Gnss || source == HeadingSource::Attitude || source == HeadingSource::CompassTrue;
}

// True only while the attitude heading is the one held and its stamp is fresh. The limit is
// inclusive: stamped at 10000 ms, it is still recent at 11500 and no longer at 11501.
bool recent_attitude_heading(Access& a)
{
    auto const& s = a.state();
    return s.heading_source == HeadingSource::Attitude && s.last_attitude_heading_ms
        && a.now_ms() - *s.last_attitude_heading_ms <= ATTITUDE_HEADING_WINDOW_MS;
}

// Heading and source are set together, because the next sentence decides by the source whether it
// may replace the heading.
void show_heading(Access& a, double heading, HeadingSource source)
{
    a.state().heading_deg = heading;
    a.state().heading_source = source;
}

// The differential age as the console reads it: digits with an optional
// fraction, nothing else.
std::optional<double> differential_age(std::string_view field)
{
    while (!field.empty() && field.front() == ' ')
        field.remove_prefix(1);
    while (!field.empty() && field.back() == ' ')
        field.remove_suffix(1);
    // After the spaces are trimmed, "4" and "4.0" pass, while ".5", "4.", "-1" and "1e2" give
    // none.
    std::size_t i = 0;
    while (i < field.size() && field[i] >= '0' && field[i] <= '9')
        ++i;
    if (i == 0)
        return std::nullopt;
    if (i < field.size()) {
        if (field[i] != '.' || i + 1 == field.size())
            return std::nullopt;
        for (std::size_t k = i + 1; k < field.size(); ++k)
            if (field[k] < '0' || field[k] > '9')
                return std::nullopt;
    }
    return parse_float_field(field);
}

// A talker outside the table, such as the combined "GN", gives none; read_gsa then falls back to
// GPS, while read_gsv ignores the sentence.
std::optional<Constellation> constellation_of_talker(std::string_view talker)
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
    for (auto const& [name, constellation] : TALKERS)
        if (name == talker)
            return constellation;
    return std::nullopt;
}

//        1         2       3 4        5 6 7  8   9   10 11  12 13  14
// $--GGA,hhmmss.ss,llll.ll,a,yyyyy.yy,a,x,xx,x.x,x.x,M,x.x,M,x.x,xxxx*hh
// time, latitude, longitude, fix quality, satellites used, HDOP, altitude,
// geoid separation, differential age and station.
void read_gga(Access& a)
{
    auto const& s = a.sentence();
    Epoch& e = a.timed(s.field(1), TimedKind::Gga);
    // A quality outside the enum's range is dropped before the cast, which leaves the fix as it
    // was, so an RMC may still supply it.
    if (auto const quality = parse_int_field(s.field(6));
        quality && *quality >= 0 && *quality < static_cast<long long>(FIX_QUALITY_COUNT))
        e.fix = static_cast<FixQuality>(*quality);
    // An unreadable field leaves what the epoch already holds; the same goes for the fields down
    // to the geoid separation.
    auto const lat = parse_coordinate(s.field(2), s.field(3));
    auto const lon = parse_coordinate(s.field(4), s.field(5));
    if (lat)
        e.latitude_deg = lat;
    if (lon)
        e.longitude_deg = lon;
    if (auto const used = small_int(s.field(7)))
        e.satellites_used = used;
    if (auto const hdop = parse_float_field(s.field(8)))
        e.hdop = hdop;
    if (auto const alt = parse_float_field(s.field(9)))
        e.altitude_m = alt;
    if (auto const separation = parse_float_field(s.field(11)))
        e.geoid_separation_m = separation;
    // The age is assigned even when unreadable, so an empty field clears it. Fourteen fields are
    // the address and 13 more; a shorter sentence leaves the age alone.
    if (s.fields.size() >= 14)
        e.differential_age_s = differential_age(s.field(13));
}

// The RMC mode indicator (NMEA 2.3 and later), for an epoch without GGA.
std::optional<FixQuality> rmc_mode(std::string_view status, std::string_view mode)
{
    static constexpr std::pair<char, FixQuality> MODES[] = {
        { 'A', FixQuality::Gnss },
        { 'D', FixQuality::Dgnss },
        { 'R', FixQuality::RtkFixed },
        { 'F', FixQuality::RtkFloat },
        { 'E', FixQuality::Estimated },
        { 'M', FixQuality::Manual },
        { 'S', FixQuality::Simulation },
        { 'N', FixQuality::None },
    };
    // Status V wins over the mode letter: V with D is still no fix. Next comes a known letter, so
    // A with R is RTK fixed, and last a plain A, which counts as an ordinary GNSS fix.
    if (status == "V")
        return FixQuality::None;
    if (mode.size() == 1)
        for (auto const& [letter, quality] : MODES)
            if (letter == mode[0])
                return quality;
    if (status == "A")
        return FixQuality::Gnss;
    return std::nullopt;
}

//        1         2 3       4 5        6 7   8   9      10  11 12
// $--RMC,hhmmss.ss,A,llll.ll,a,yyyyy.yy,a,x.x,x.x,ddmmyy,x.x,a,m*hh
// time, status, latitude, longitude, speed (knots), course (true), date,
// magnetic variation, mode. GGA's position and fix win where both came.
void read_rmc(Access& a)
{
    auto const& s = a.sentence();
    Epoch& e = a.timed(s.field(1), TimedKind::Rmc);
    if (auto const day = parse_rmc_day(s.field(9)))
        a.set_date(*day);
    // Filled only when still unset, while read_gga overwrites it with a valid quality, so GGA's
    // fix wins whichever sentence comes first.
    if (!e.fix)
        e.fix = rmc_mode(s.field(2), s.field(12));
    if (!e.has_position()) {
        auto const lat = parse_coordinate(s.field(3), s.field(4));
        auto const lon = parse_coordinate(s.field(5), s.field(6));
        // Both halves must be readable, so the position never pairs a latitude from this sentence
        // with a longitude from another.
        if (lat && lon) {
            e.latitude_deg = lat;
            e.longitude_deg = lon;
        }
    }
    if (auto const sog = parse_float_field(s.field(7)))
        a.state().speed_kn = sog;
    if (auto const cog = parse_float_field(s.field(8)))
        a.state().course_deg = cog;
    // East is positive: 3.5 W is stored as -3.5. A number without its letter has no known sign and
    // is ignored.
    if (auto const variation = parse_float_field(s.field(10))) {
        if (s.field(11) == "E")
            e.rmc_variation_deg = *variation;
        else if (s.field(11) == "W")
            e.rmc_variation_deg = -*variation;
    }
}

// $--VTG,x.x,T,x.x,M,x.x,N,x.x,K*hh: course true, course magnetic, knots, km/h.
void read_vtg(Access& a)
{
    auto const& s = a.sentence();
    // Writes the same state fields as read_rmc, so the latest readable course and speed stand.
    if (auto const cog = parse_float_field(s.field(1)))
        a.state().course_deg = cog;
    if (auto const sog = parse_float_field(s.field(5)))
        a.state().speed_kn = sog;
}

// $--HDT,x.x,T*hh: true heading from the GNSS compass.
void read_hdt(Access& a)
{
    auto const h = parse_float_field(a.sentence().field(1));
    if (!h)
        return;
    double const heading = normalize_degrees(*h);
    if (auto* e = a.epoch())
        e->gnss_heading_deg = heading;
    // Shown without any test, since this source ranks highest: none of the other heading readers
    // replaces it.
    show_heading(a, heading, HeadingSource::Gnss);
}

//        1   2   3 4   5
// $--HDG,x.x,x.x,a,x.x,a*hh: magnetic heading, deviation E/W, variation E/W.
void read_hdg(Access& a)
{
    auto const& s = a.sentence();
    auto const h = parse_float_field(s.field(1));
    if (!h)
        return;
    std::optional<double> variation;
    // Without an E or W the variation stays none, and the heading is then treated as purely
    // magnetic.
    if (auto const v = parse_float_field(s.field(4))) {
        if (s.field(5) == "E" || s.field(5) == "e")
            variation = *v;
        else if (s.field(5) == "W" || s.field(5) == "w")
            variation = -*v;
    }
    std::optional<double> corrected;
    // The sum may pass the circle: 358 with 5 E makes 363, stored as 3. The finite test covers two
    // huge values whose sum overflows.
    if (variation && std::isfinite(*h + *variation))
        corrected = normalize_degrees(*h + *variation);
    // The epoch keeps the compass figures whichever source is shown, so sources can be compared
    // later. A sentence without variation clears the two derived fields.
    if (auto* e = a.epoch()) {
        e->magnetic_heading_deg = normalize_degrees(*h);
        e->magnetic_variation_deg = variation;
        e->compass_true_heading_deg = corrected;
    }
    if (a.state().heading_source == HeadingSource::Gnss)
        return;
    if (corrected) {
        // A corrected compass yields to an attitude heading only within its window; after that it
        // takes over.
        if (!recent_attitude_heading(a))
            show_heading(a, *corrected, HeadingSource::CompassTrue);
        return;
    }
    // Unlike a corrected heading, a magnetic one doesn't replace a true source, however old that
    // is.
    if (!is_true_source(a.state().heading_source))
        show_heading(a, normalize_degrees(*h), HeadingSource::CompassMagnetic);
}

// $--HDM,x.x,M*hh: magnetic heading.
void read_hdm(Access& a)
{
    auto const h = parse_float_field(a.sentence().field(1));
    if (!h)
        return;
    if (auto* e = a.epoch())
        e->magnetic_heading_deg = normalize_degrees(*h);
    if (!is_true_source(a.state().heading_source))
        show_heading(a, normalize_degrees(*h), HeadingSource::CompassMagnetic);
}

// $PFEC,GPatt,heading,pitch,roll*hh and $PFEC,GPhve,heave,A*hh.
void read_pfec(Access& a)
{
    auto const& s = a.sentence();
    auto& state = a.state();
    if (s.field(1) == "GPatt") {
        // Pitch and roll are stored even when the heading field is empty or unreadable.
        if (auto const pitch = parse_float_field(s.field(3)))
            state.pitch_deg = pitch;
        if (auto const roll = parse_float_field(s.field(4)))
            state.roll_deg = roll;
        if (auto const h = parse_float_field(s.field(2))) {
            double const heading = normalize_degrees(*h);
            if (auto* e = a.epoch())
                e->attitude_heading_deg = heading;
            // While the GNSS compass is the source, only the epoch gets this heading. The stamp
            // moves only when the heading is shown, which is the pair recent_attitude_heading
            // checks.
            if (state.heading_source != HeadingSource::Gnss) {
                state.last_attitude_heading_ms = a.now_ms();
                show_heading(a, heading, HeadingSource::Attitude);
            }
        }
    } else if (s.field(1) == "GPhve") {
        if (auto const heave = parse_float_field(s.field(2)))
            state.heave_m = heave;
    }
}

// $--XDR,a,x.x,a,name,...*hh: groups of four (type, value, unit, name).
void read_xdr(Access& a)
{
    auto const& s = a.sentence();
    auto& state = a.state();
    // Ties a transducer name to the State member it fills, so another transducer of this sort
    // needs one more row and no new branch.
    struct Name {
        std::string_view name;
        std::optional<double> EpochAssembler::State::*field;
    };
    static constexpr Name NAMES[] = {
        { "ROLL", &EpochAssembler::State::roll_deg },
        { "PTCH", &EpochAssembler::State::pitch_deg },
        { "HEAVE", &EpochAssembler::State::heave_m },
    };
    // i stands on the type of a group, i + 1 on the value and i + 3 on the name. An incomplete
    // last group is skipped: with 8 fields, the second group starts at 5 and its name would be
    // field 8.
    for (std::size_t i = 1; i + 3 < s.fields.size(); i += 4)
        for (auto const& name : NAMES)
            if (s.fields[i + 3] == name.name)
                if (auto const value = parse_float_field(s.fields[i + 1]))
                    state.*name.field = value;
}

// $--ROT,x.x,A*hh: rate of turn in degrees a minute, A when valid.
void read_rot(Access& a)
{
    auto const& s = a.sentence();
    auto const rate = parse_float_field(s.field(1));
    // A missing or empty status is accepted; a status other than A discards the rate and keeps the
    // previous one.
    if (!rate || (s.fields.size() > 2 && !s.field(2).empty() && s.field(2) != "A"))
        return;
    a.state().rate_of_turn = rate;
}

//        1 2 3..14 15   16   17   18
// $--GSA,a,x,p,..,x.x,x.x,x.x,s*hh: mode, fix mode, used PRNs, PDOP, HDOP,
// VDOP and the NMEA 4.10 system id (else the talker tells, else GPS).
void read_gsa(Access& a)
{
    auto const& s = a.sentence();
    auto& state = a.state();
    if (auto const mode = small_int(s.field(2)); mode && *mode >= 1 && *mode <= 3)
        state.gsa_mode = mode;
    std::optional<Constellation> constellation;
    // The address, two modes, 12 satellite slots, three DOPs and the system id make 19 fields. Ids
    // 1 to 6 become enum values 0 to 5, so the order of Constellation must follow the ids.
    if (s.fields.size() >= 19)
        if (auto const id = small_int(s.fields.back()); id && *id >= 1 && *id <= 6)
            constellation = static_cast<Constellation>(*id - 1);
    if (!constellation)
        constellation = constellation_of_talker(s.talker).value_or(Constellation::Gps);
    std::vector<int> used;
    for (std::size_t i = 3; i <= 14; ++i)
        if (auto const prn = small_int(s.field(i)))
            used.push_back(*prn);
    // The list replaces the constellation's previous one. A sentence with all slots empty changes
    // nothing, so the earlier list stays.
    if (!used.empty())
        state.used[static_cast<std::size_t>(*constellation)] = std::move(used);
}

// One digit or capital letter gives 0 to 15 ("B" is 11), and anything else -1. The result indexes
// the groups in read_gsv.
int hex_signal(std::string_view field)
{
    if (field.size() != 1)
        return -1;
    char const c = field[0];
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

//        1 2 3  4   5  6   7   (8-19 three more)  20
// $--GSV,t,n,nn,prn,el,az,snr,...                 ,s*hh: groups in a set of
// t sentences, then four fields a satellite, then (NMEA 4.11) the signal.
void read_gsv(Access& a)
{
    auto const& s = a.sentence();
    auto const constellation = constellation_of_talker(s.talker);
    auto const total = small_int(s.field(1));
    auto const number = small_int(s.field(2));
    if (!constellation || !total || !number || *total < 1)
        return;
    std::size_t end = s.fields.size();
    int signal = 0;
    // Four header fields and four per satellite leave no remainder: 20 fields carry no signal id,
    // while 21 leave one over, which is the id. Lowering end keeps it from being read as a
    // satellite number.
    if (end >= 5 && (end - 4) % 4 != 0) {
        if (int const id = hex_signal(s.fields.back()); id >= 0) {
            signal = id;
            --end;
        }
    }
    // Sets are kept apart by constellation and signal, so sets that arrive interleaved don't mix.
    auto& group = a.state().groups[static_cast<std::size_t>(*constellation)][static_cast<std::size_t>(signal)];
    if (*number == 1) {
        group.total = *total;
        group.next = 1;
        group.satellites.clear();
    }
    // A gap or a changed total drops the whole set: after sentence 1 of 3 the next must be 2, so a
    // 3 discards it. The epoch thus never gets part of a set.
    if (group.total != *total || group.next != *number) {
        group = {};
        return;
    }
    // Reads past the end as empty, so a last satellite with trailing fields missing just lacks
    // those values.
    auto const at = [&](std::size_t i) { return i < end ? s.fields[i] : std::string_view(); };
    for (std::size_t i = 4; i < end; i += 4) {
        auto const prn = small_int(at(i));
        if (!prn)
            continue;
        SatelliteView view;
        view.constellation = *constellation;
        view.prn = *prn;
        view.signal = signal;
        view.elevation_deg = parse_float_field(at(i + 1));
        view.azimuth_deg = parse_float_field(at(i + 2));
        view.cn0_dbhz = parse_float_field(at(i + 3));
        group.satellites.push_back(view);
    }
    ++group.next;
    // The satellites reach the epoch only with the last sentence of the set; if there is no epoch
    // then, they are dropped.
    if (*number == *total) {
        if (auto* e = a.epoch())
            e->satellites.insert(e->satellites.end(), group.satellites.begin(), group.satellites.end());
        group = {};
    }
}

// The minimum counts the address as a field: GSA's 15 covers fields 0 to 14, up to the last
// satellite slot. A new kind needs a reader and a row here.
constexpr SentenceKind KINDS[] = {
    { "GGA", 8, read_gga }, // fix data
    { "RMC", 9, read_rmc }, // position, speed, course, date
    { "VTG", 6, read_vtg }, // course and speed over ground
    { "HDT", 2, read_hdt }, // true heading
    { "HDG", 2, read_hdg }, // magnetic heading, deviation, variation
    { "HDM", 2, read_hdm }, // magnetic heading
    { "PFEC", 2, read_pfec }, // proprietary: attitude, heave
    { "XDR", 5, read_xdr }, // transducers: roll, pitch, heave
    { "ROT", 2, read_rot }, // rate of turn
    { "GSA", 15, read_gsa }, // DOP and satellites used
    { "GSV", 4, read_gsv }, // satellites in view
};

}

// Matches the kind exactly, including case. The pointer leads into the constant table, so it stays
// valid and must not be freed.
SentenceKind const* find_sentence_kind(std::string_view kind)
{
    auto const it = std::find_if(std::begin(KINDS), std::end(KINDS), [&](auto const& k) { return k.kind == kind; });
    return it == std::end(KINDS) ? nullptr : it;
}

}
