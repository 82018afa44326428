#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "result.h"

namespace app {

// Carries events from any thread to the page in batches.
//
// Handing the page one script evaluation per event collapses under a fast
// serial stream (the page falls seconds behind), so emitters only append a
// serialised entry here; the main loop then hands the page everything that
// is waiting in one evaluation, with at most one evaluation in flight.
// Events emitted before the page's bridge is ready, or while it reloads,
// are held and delivered in order once it is ready.
class EventQueue {
public:
    struct Batch {
        std::string script;
        std::uint64_t generation;
        std::size_t events;
    };

    // Batches are handed to the page at most this often. The console
    // redraws a stream at most once per display interval (the project's
    // STELO_DISPLAY_INTERVAL_MS, ten times a second), so one evaluation per
    // redraw is all it can use; each costs both processes a message and a
    // script to compile, and four per redraw made up about a quarter of the
    // program's CPU on the dashboard under a saturated link. The first event
    // after a quiet spell still goes at once.
    static constexpr std::int64_t MIN_EVALUATION_GAP_US = STELO_DISPLAY_INTERVAL_MS * 1000;

    // Bytes of entries one evaluation carries at most, so that one
    // evaluation never stalls the page for long.
    static constexpr std::size_t MAX_BATCH_BYTES = 1 << 20;
    // Held entries beyond this are dropped, oldest first, so a page that
    // never becomes ready cannot exhaust memory.
    static constexpr std::size_t MAX_HELD_BYTES = 64u << 20;

    // Any thread. Returns true when the caller must wake the main loop
    // (nothing was scheduled since the last `take_batch`).
    bool push(std::string_view event, json const& payload);

    // Main thread. The page started loading a new document: nothing may be
    // delivered until it announces itself again; an evaluation still in
    // flight belongs to the old document and is forgotten.
    void page_unloaded();
    // Main thread. The page's bridge is ready to take events.
    void page_ready();

    // Main thread. The next batch to evaluate, when the page is ready,
    // nothing is in flight and something waits.
    std::optional<Batch> take_batch();
    // Main thread. The evaluation of the batch of `generation` finished.
    void batch_done(std::uint64_t generation);

    std::size_t held_events() const;
    std::size_t dropped_events() const;

    // The script text the page evaluates for a list of entries.
    static std::string script_for(std::string_view entries);
    // One entry: ["name",payload] as compact, pure-ASCII JSON, so no payload
    // text can end its string early or carry line separators into script.
    static std::string entry_for(std::string_view event, json const& payload);

private:
    mutable std::mutex m_mutex;
    std::deque<std::string> m_entries; // guarded by m_mutex
    std::size_t m_held_bytes { 0 }; // guarded by m_mutex
    std::size_t m_dropped { 0 }; // guarded by m_mutex
    bool m_wake_pending { false }; // guarded by m_mutex
    bool m_ready { false }; // guarded by m_mutex
    bool m_in_flight { false }; // guarded by m_mutex
    std::uint64_t m_generation { 0 }; // guarded by m_mutex
};

}
