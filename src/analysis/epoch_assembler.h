#pragma once

// Turns the lines an antenna sent, each with the moment it arrived, into
// epochs. Readers of the sentences come from one table (sentence_readers.cpp);
// a bad checksum or a sentence too short for its reader is skipped, as the
// console skips it.

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>

#include "epoch.h"
#include "nmea_fields.h"

namespace analysis {

class EpochAssembler {
public:
    using Sink = std::function<void(Epoch&&)>;

    // `fallback_day`: days since 1970 of the recording's start in UTC, the
    // date of epochs before the first RMC with a date.
    EpochAssembler(Sink sink, std::optional<std::int64_t> fallback_day = std::nullopt);

    // One line without its line break; `recording_ms` is when it arrived.
    void push_line(std::string_view line, std::int64_t recording_ms);
    // The link was lost and came back: the epoch under way ends and nothing
    // shown before carries over.
    void begin_session();
    // Hands over the last epoch.
    void finish();

    // What a sentence's reader sees and changes: the session's state, the
    // sentence, the epoch under way.
    struct State {
        std::optional<double> speed_kn;
        std::optional<double> course_deg;
        std::optional<double> heading_deg;
        HeadingSource heading_source = HeadingSource::None;
        std::optional<double> roll_deg;
        std::optional<double> pitch_deg;
        std::optional<double> heave_m;
        std::optional<double> rate_of_turn;
        std::optional<int> gsa_mode;
        std::optional<std::int64_t> last_attitude_heading_ms;
        std::array<std::vector<int>, CONSTELLATION_COUNT> used;
        struct PendingGroup {
            int total = 0;
            int next = 1;
            std::vector<SatelliteView> satellites;
        };
        // By constellation, then GSV signal id (0 to 15).
        std::array<std::array<PendingGroup, 16>, CONSTELLATION_COUNT> groups;
    };
    enum class TimedKind : std::uint8_t { Gga, Rmc };
    class Access {
    public:
        State& state() { return m_owner.m_state; }
        Sentence const& sentence() const { return m_owner.m_sentence; }
        std::int64_t now_ms() const { return m_now_ms; }
        // The epoch under way; none before the first timed sentence.
        Epoch* epoch() { return m_owner.m_epoch ? &*m_owner.m_epoch : nullptr; }
        // The epoch a GGA or RMC with time field `time` belongs to: the one
        // under way, or a new one when the time differs or the kind was
        // seen already.
        Epoch& timed(std::string_view time, TimedKind kind) { return m_owner.timed(time, kind, m_now_ms); }
        // An RMC date, days since 1970.
        void set_date(std::int64_t day);

    private:
        friend class EpochAssembler;
        Access(EpochAssembler& owner, std::int64_t now_ms)
            : m_owner(owner)
            , m_now_ms(now_ms)
        {
        }
        EpochAssembler& m_owner;
        std::int64_t m_now_ms;
    };

private:
    void close_epoch();
    Epoch& timed(std::string_view time, TimedKind kind, std::int64_t now_ms);

    Sink m_sink;
    std::optional<std::int64_t> m_fallback_day;
    State m_state;
    std::optional<Epoch> m_epoch;
    // The time of day of the epoch under way, and the timed kinds it has.
    std::optional<std::int64_t> m_epoch_time_ms;
    bool m_epoch_has_gga = false;
    bool m_epoch_has_rmc = false;
    bool m_epoch_dated = false;
    // The date: the last RMC's, moved on at each midnight since.
    std::optional<std::int64_t> m_day;
    std::optional<std::int64_t> m_last_time_ms;
    std::size_t m_session = 0;
    Sentence m_sentence;
};

// hhmmss[.sss] as milliseconds since midnight; none when malformed.
std::optional<std::int64_t> parse_time_of_day(std::string_view field);
// ddmmyy as days since 1970 (years before 70 are 20yy).
std::optional<std::int64_t> parse_rmc_day(std::string_view field);
// Days since 1970 of a civil date (proleptic Gregorian).
std::int64_t days_from_civil(int year, unsigned month, unsigned day);

}
