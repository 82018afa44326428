/*
 * Groups NMEA sentences into epochs by the time of day in GGA and RMC. A line that passes the
 * checks goes to its table reader, which changes the session state or the epoch under way through
 * Access. A GGA or RMC that does not fit the current epoch closes it; closing copies in the
 * session state, works out the UTC time and hands the epoch to the sink. An epoch therefore comes
 * out only once the next one starts, the session changes or finish is called.
 */
#include "epoch_assembler.h"

#include <algorithm>
#include <cmath>

#include "sentence_readers.h"

namespace analysis {

namespace {

constexpr std::int64_t DAY_MS = 86'400'000;

// The caller must make sure that text holds at least at + 2 characters. A non-digit gives -1, so
// the caller's range check has to reject negative values too.
int two_digits(std::string_view text, std::size_t at)
{
    char const a = text[at];
    char const b = text[at + 1];
    if (a < '0' || a > '9' || b < '0' || b > '9')
        return -1;
    return (a - '0') * 10 + (b - '0');
}

}

std::string_view fix_quality_name(FixQuality quality)
{
    static constexpr std::string_view NAMES[FIX_QUALITY_COUNT]
        = { "none", "gnss", "dgnss", "pps", "rtk-fixed", "rtk-float", "estimated", "manual", "simulation" };
    return NAMES[static_cast<std::size_t>(quality)];
}

std::string_view heading_source_name(HeadingSource source)
{
    static constexpr std::string_view NAMES[HEADING_SOURCE_COUNT]
        = { "", "gnss", "attitude", "compass-true", "compass-magnetic" };
    return NAMES[static_cast<std::size_t>(source)];
}

std::string_view constellation_name(Constellation constellation)
{
    static constexpr std::string_view NAMES[CONSTELLATION_COUNT]
        = { "GPS", "GLONASS", "Galileo", "BeiDou", "QZSS", "NavIC" };
    return NAMES[static_cast<std::size_t>(constellation)];
}

std::optional<std::int64_t> parse_time_of_day(std::string_view field)
{
    if (field.size() < 6)
        return std::nullopt;
    int const h = two_digits(field, 0);
    int const m = two_digits(field, 2);
    if (h < 0 || h > 23 || m < 0 || m > 59)
        return std::nullopt;
    auto const seconds = parse_float_field(field.substr(4));
    // The limit is 61, not 60, to admit a leap second, so a result can reach past DAY_MS.
    // "123519.50" gives (12 * 3600 + 35 * 60) * 1000 + 19500 = 45319500.
    if (!seconds || *seconds < 0 || *seconds >= 61)
        return std::nullopt;
    return (h * 3600 + m * 60) * std::int64_t { 1000 } + std::llround(*seconds * 1000);
}

std::int64_t days_from_civil(int year, unsigned month, unsigned day)
{
    // Howard Hinnant's algorithm: days since 1970-01-01.
    year -= month <= 2 ? 1 : 0;
    // Years start in March here, which puts the leap day last. 1970-01-01 counts as year 1969: era
    // 4, yoe 369, doy 306, doe 135080, and 584388 + 135080 - 719468 = 0.
    int const era = (year >= 0 ? year : year - 399) / 400;
    unsigned const yoe = static_cast<unsigned>(year - era * 400);
    unsigned const doy = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    unsigned const doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return static_cast<std::int64_t>(era) * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

std::optional<std::int64_t> parse_rmc_day(std::string_view field)
{
    if (field.size() != 6)
        return std::nullopt;
    int const d = two_digits(field, 0);
    int const m = two_digits(field, 2);
    int const y = two_digits(field, 4);
    if (d < 1 || d > 31 || m < 1 || m > 12 || y < 0)
        return std::nullopt;
    return days_from_civil(y < 70 ? 2000 + y : 1900 + y, static_cast<unsigned>(m), static_cast<unsigned>(d));
}

EpochAssembler::EpochAssembler(Sink sink, std::optional<std::int64_t> fallback_day)
    : m_sink(std::move(sink))
    , m_fallback_day(fallback_day)
{
    m_sentence.fields.reserve(32);
}

void EpochAssembler::Access::set_date(std::int64_t day)
{
    // A reader has to call timed first: that call may close the previous epoch, which still needs
    // the old day, and it clears the dated flag for a new epoch.
    m_owner.m_day = day;
    m_owner.m_epoch_dated = true;
}

void EpochAssembler::push_line(std::string_view line, std::int64_t recording_ms)
{
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n' || line.back() == ' '))
        line.remove_suffix(1);
    // The first "$" starts the sentence (some receivers double it).
    auto const dollar = line.find('$');
    if (dollar == std::string_view::npos)
        return;
    line.remove_prefix(dollar);
    if (!read_sentence(line, m_sentence))
        return;
    auto const* kind = find_sentence_kind(m_sentence.kind);
    // Checking the count here lets a reader rely on min_fields fields being present.
    if (!kind || m_sentence.fields.size() < kind->min_fields)
        return;
    Access access(*this, recording_ms);
    kind->read(access);
}

Epoch& EpochAssembler::timed(std::string_view time, TimedKind kind, std::int64_t now_ms)
{
    // A sentence without a readable time joins the epoch under way, unless its kind is already
    // there.
    auto const time_ms = parse_time_of_day(time);
    bool const seen = kind == TimedKind::Gga ? m_epoch_has_gga : m_epoch_has_rmc;
    bool const other_time = time_ms && m_epoch_time_ms && *time_ms != *m_epoch_time_ms;
    if (!m_epoch || seen || other_time) {
        close_epoch();
        m_epoch.emplace();
        m_epoch->recording_ms = now_ms;
        m_epoch->session = m_session;
        m_epoch_time_ms.reset();
        m_epoch_has_gga = m_epoch_has_rmc = m_epoch_dated = false;
    }
    if (time_ms && !m_epoch_time_ms)
        m_epoch_time_ms = time_ms;
    (kind == TimedKind::Gga ? m_epoch_has_gga : m_epoch_has_rmc) = true;
    return *m_epoch;
}

void EpochAssembler::close_epoch()
{
    if (!m_epoch)
        return;
    Epoch& e = *m_epoch;
    // The state is copied at closing time, so a value that arrives after the GGA still reaches
    // this epoch, and one that was not refreshed carries over from earlier epochs.
    auto const& s = m_state;
    e.speed_kn = s.speed_kn;
    e.course_deg = s.course_deg;
    e.heading_deg = s.heading_deg;
    e.heading_source = s.heading_source;
    e.roll_deg = s.roll_deg;
    e.pitch_deg = s.pitch_deg;
    e.heave_m = s.heave_m;
    e.rate_of_turn = s.rate_of_turn;
    e.gsa_mode = s.gsa_mode;
    for (auto& view : e.satellites) {
        auto const& used = s.used[static_cast<std::size_t>(view.constellation)];
        view.used = std::find(used.begin(), used.end(), view.prn) != used.end();
    }
    // From 23:59:59 (86399000) to 00:00:00 (0), 0 + 43200000 is below 86399000, so the day moves
    // on; a step back of a few seconds does not. An epoch without a time gets no UTC and leaves
    // the last time as it was.
    if (m_epoch_time_ms) {
        if (!m_day)
            m_day = m_fallback_day;
        // A time well before the last one is the next day's (unless its own
        // RMC dated it).
        if (m_day && !m_epoch_dated && m_last_time_ms && *m_epoch_time_ms + DAY_MS / 2 < *m_last_time_ms)
            *m_day += 1;
        m_last_time_ms = m_epoch_time_ms;
        if (m_day)
            e.utc_ms = *m_day * DAY_MS + *m_epoch_time_ms;
    }
    // The epoch is moved out and its slot emptied before the sink runs, so it cannot be handed
    // over twice.
    Epoch done = std::move(e);
    m_epoch.reset();
    m_sink(std::move(done));
}

void EpochAssembler::begin_session()
{
    // Closing comes first because it reads m_state. The day and last time survive, so a midnight
    // during the outage is still noticed.
    close_epoch();
    m_state = State {};
    ++m_session;
}

void EpochAssembler::finish() { close_epoch(); }

}
