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
        // The events as one JSON array of [name, payload] entries.
        std::string text;
        std::uint64_t generation;
        std::size_t events;

        // The script that hands the batch to the page's bridge.
        std::string script() const { return script_for(text); }
    };

    // Batches are handed to the page at most once per display frame (60 Hz)
    // under a steady stream: the page draws what changed on its next frame,
    // so two evaluations within one frame would cost both processes a
    // message and a script to compile for nothing it can show. An event
    // that finds nothing in flight and no evaluation in the last frame goes
    // at once; one that arrives while an evaluation is in flight waits for
    // it, and goes with everything else that came meanwhile.
    static constexpr std::int64_t FRAME_GAP_US = 1'000'000 / 60;

    // How long to wait before the next evaluation (0: now), `gap_us` after
    // the start of the last one.
    static std::int64_t wait_before_next_us(std::int64_t last_start_us, std::int64_t now_us, std::int64_t gap_us)
    {
        return last_start_us + gap_us > now_us ? last_start_us + gap_us - now_us : 0;
    }

    // Bytes of entries one evaluation carries at most, so that one
    // evaluation never stalls the page for long.
    static constexpr std::size_t MAX_BATCH_BYTES = 1 << 20;
    // Held entries beyond this are dropped, oldest first, so a page that
    // never becomes ready cannot exhaust memory.
    static constexpr std::size_t MAX_HELD_BYTES = 64u << 20;

    // Consecutive "serial-data" events (chunks of the antenna's stream, as
    // read) that wait for the page join into one, up to this many bytes of
    // text: a saturated link reads over a hundred chunks a second, and each
    // event costs the page its own pass through the decoder and the store.
    static constexpr std::size_t MAX_JOINED_TEXT_BYTES = 64u << 10;
    static constexpr std::string_view JOINED_EVENT = "serial-data";

    // `join_chunks`: join consecutive stream chunks (see above); off, every
    // chunk reaches the page as it was read, as the program did before
    // (the benchmarks measure that design beside this one).
    explicit EventQueue(bool join_chunks = true)
        : m_join_chunks(join_chunks)
    {
    }

    // Any thread. Returns true when the caller must wake the main loop:
    // not while a batch is in flight (its end looks at the queue again),
    // nor twice before the main loop has looked.
    bool push(std::string_view event, json const& payload);

    // Main thread. The page started loading a new document: nothing may be
    // delivered until it announces itself again; an evaluation still in
    // flight belongs to the old document and is forgotten.
    void page_unloaded();
    // Main thread. The page's bridge is ready to take events.
    void page_ready();

    // Main thread. The next batch to evaluate, when the page is ready,
    // nothing is in flight and something waits. The caller drains again
    // once the batch is done, and whenever it put off a drain (a timer).
    std::optional<Batch> take_batch();
    // Main thread. The evaluation of the batch of `generation` finished.
    void batch_done(std::uint64_t generation);
    // Main thread. True while the batch of `generation` belongs to the
    // document that is loaded.
    bool is_current(std::uint64_t generation) const;

    std::size_t held_events() const;
    std::size_t dropped_events() const;

    // The script text the page evaluates for a batch's text.
    static std::string script_for(std::string_view text);
    // One entry: ["name",payload] as compact, pure-ASCII JSON, so no payload
    // text can end its string early or carry line separators into script.
    static std::string entry_for(std::string_view event, json const& payload);

private:
    // Moves the chunk being joined to the entries. Caller holds m_mutex.
    void close_joined();

    bool const m_join_chunks;
    mutable std::mutex m_mutex;
    // The last chunk of the stream, still open to the next one; it comes
    // after every entry. Guarded by m_mutex.
    std::optional<std::string> m_joined_text;
    std::uint64_t m_joined_bytes { 0 }; // guarded by m_mutex
    std::deque<std::string> m_entries; // guarded by m_mutex
    std::size_t m_held_bytes { 0 }; // guarded by m_mutex
    std::size_t m_dropped { 0 }; // guarded by m_mutex
    bool m_wake_pending { false }; // guarded by m_mutex
    bool m_ready { false }; // guarded by m_mutex
    bool m_in_flight { false }; // guarded by m_mutex
    std::uint64_t m_generation { 0 }; // guarded by m_mutex
};

}
