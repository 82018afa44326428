/*
 * Turns the epochs of a recording into timing figures for each link session. fix_times walks the
 * epochs once, starts a SessionTimer whenever the session number changes, and feeds it each epoch
 * with the latest correction that had arrived by then. The timer first settles the interval since
 * the previous epoch, then applies the new fix. Whether the next correction run is the recording's
 * first passes from one timer to the next. Epochs and corrections have to be in rising time order.
 */
#include "fix_times.h"

#include <algorithm>

namespace analysis {

namespace {

class SessionTimer {
public:
    SessionTimer(std::int64_t start_ms, bool next_run_is_start)
        : m_last_ms(start_ms)
        , m_next_run_is_start(next_run_is_start)
    {
        m_times.start_ms = start_ms;
    }

    void epoch(std::int64_t t, FixQuality fix, std::optional<std::int64_t> last_correction_ms)
    {
        // This has to run before the fix state below changes, since the elapsed interval belongs
        // to the previous epoch's fix.
        hold(t);
        // Opening the run before the checks below lets the same epoch also complete it: an RTK
        // fixed epoch fills both to_float_ms and to_fixed_ms.
        corrections(t, last_correction_ms);
        int const quality = static_cast<int>(fix);
        if (!m_times.first_fix_ms && quality >= 1 && quality <= 5)
            m_times.first_fix_ms = t - m_times.start_ms;
        if (!m_times.runs.empty() && m_run_open) {
            auto& run = m_times.runs.back();
            if (!run.to_float_ms && (fix == FixQuality::RtkFixed || fix == FixQuality::RtkFloat))
                run.to_float_ms = std::max<std::int64_t>(0, t - run.at_ms);
            if (!run.to_fixed_ms && fix == FixQuality::RtkFixed)
                run.to_fixed_ms = std::max<std::int64_t>(0, t - run.at_ms);
        }
        if (fix == FixQuality::RtkFixed) {
            if (!m_fixed_since)
                m_fixed_since = t;
        } else {
            m_fixed_since.reset();
        }
        m_last_fix = fix;
        m_last_ms = t;
        // A zero-length segment puts this epoch on the timeline at once; the next call to hold
        // stretches it. The last epoch of a session thus adds no time after itself.
        extend(fix, t, t);
    }

    bool next_run_is_start() const { return m_next_run_is_start; }

    SessionFixTimes finish()
    {
        // The total is summed before m_times is moved out, so finish can be called only once per
        // timer.
        m_times.session_ms = 0;
        for (auto ms : m_times.share_ms)
            m_times.session_ms += ms;
        return std::move(m_times);
    }

private:
    // The time since the previous epoch goes to its fix (up to the hold),
    // the rest to no fix.
    void hold(std::int64_t t)
    {
        std::int64_t const last = m_last_ms;
        std::int64_t const dt = std::max<std::int64_t>(0, t - last);
        // With an epoch at 10000 and the next at 18000, 5000 ms go to the old fix and 3000 ms to
        // no fix.
        std::int64_t const held = std::min(dt, EPOCH_HOLD_MS);
        add_share(m_last_fix, held);
        if (dt > held) {
            add_share(FixQuality::None, dt - held);
            extend(m_last_fix, last, last + held);
            extend(FixQuality::None, last + held, t);
            note_fixed(last + held);
            // The silence ends the fixed stretch even if the next epoch is fixed again; that epoch
            // then starts a new one.
            m_fixed_since.reset();
            m_last_fix = FixQuality::None;
        } else {
            extend(m_last_fix, last, t);
            note_fixed(t);
        }
    }

    void note_fixed(std::int64_t until)
    {
        // The stretch includes the interval up to the epoch that ends it: fixed at 1000 and 2000,
        // then float at 3000, gives 2000 ms.
        if (m_fixed_since)
            m_times.longest_fixed_ms = std::max(m_times.longest_fixed_ms, until - *m_fixed_since);
    }

    void add_share(FixQuality fix, std::int64_t ms)
    {
        if (ms > 0)
            m_times.share_ms[static_cast<std::size_t>(fix)] += ms;
    }

    void corrections(std::int64_t t, std::optional<std::int64_t> last_ms)
    {
        bool const flowing = last_ms && t - *last_ms <= CORRECTION_GAP_MS;
        // Only the change from not flowing to flowing opens a run, dated by the correction rather
        // than by the epoch that noticed it. A new timer starts as not flowing, so corrections
        // that continue across a reconnect open a new run.
        if (flowing && !m_flowing) {
            m_times.runs.push_back({ m_next_run_is_start ? CorrectionRun::Kind::Start : CorrectionRun::Kind::Resume,
                *last_ms, std::nullopt, std::nullopt });
            m_next_run_is_start = false;
            m_run_open = true;
        } else if (!flowing && m_flowing) {
            // The run stays in the list, but later epochs can no longer fill in its missing times.
            m_run_open = false;
        }
        m_flowing = flowing;
    }

    void extend(FixQuality fix, std::int64_t from, std::int64_t to)
    {
        auto& timeline = m_times.timeline;
        if (!timeline.empty() && timeline.back().fix == fix && from <= timeline.back().end_ms) {
            timeline.back().end_ms = std::max(timeline.back().end_ms, to);
            return;
        }
        // Clipping to the previous end keeps segments from overlapping; a piece that lies wholly
        // before that end is dropped.
        if (!timeline.empty() && from < timeline.back().end_ms)
            from = timeline.back().end_ms;
        if (to < from)
            return;
        timeline.push_back({ fix, from, to });
    }

    SessionFixTimes m_times;
    std::int64_t m_last_ms;
    FixQuality m_last_fix = FixQuality::None;
    std::optional<std::int64_t> m_fixed_since;
    bool m_flowing = false;
    bool m_run_open = false;
    bool m_next_run_is_start;
};

}

std::vector<SessionFixTimes> fix_times(std::span<Epoch const> epochs, std::span<std::int64_t const> session_starts_ms,
    std::span<std::int64_t const> corrections_ms)
{
    std::vector<SessionFixTimes> sessions;
    std::optional<SessionTimer> timer;
    std::size_t session = 0;
    bool next_run_is_start = true;
    std::size_t correction = 0;
    for (auto const& e : epochs) {
        if (!timer || e.session != session) {
            if (timer) {
                next_run_is_start = timer->next_run_is_start();
                sessions.push_back(timer->finish());
            }
            session = e.session;
            // The smaller value keeps the start from falling after the first epoch, and a session
            // without a listed start begins at that epoch. A session without epochs gets no entry,
            // so an index in the result can differ from the session number.
            std::int64_t const start = session < session_starts_ms.size()
                ? std::min(session_starts_ms[session], e.recording_ms)
                : e.recording_ms;
            timer.emplace(start, next_run_is_start);
        }
        // The cursor never moves back, not even between sessions, so the whole walk takes linear
        // time.
        while (correction < corrections_ms.size() && corrections_ms[correction] <= e.recording_ms)
            ++correction;
        std::optional<std::int64_t> last_correction;
        if (correction > 0)
            last_correction = corrections_ms[correction - 1];
        timer->epoch(e.recording_ms, e.fix.value_or(FixQuality::None), last_correction);
    }
    if (timer)
        sessions.push_back(timer->finish());
    return sessions;
}

}
