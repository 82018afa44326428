/*
 * Serialises events into text entries, keeps them in order under one mutex and hands them out in
 * batches. An event enters through push, waits in the joined chunk or the deque and leaves through
 * take_batch; batch_done then lets the next batch go. Both sides share m_wake_pending: push sets
 * it, and only a take_batch that finds the page not ready or nothing waiting clears it.
 */
#include "event_queue.h"

#include "bridge.h"

namespace app {

std::string EventQueue::entry_for(std::string_view event, json const& payload)
{
    std::string entry = "[";
    // With the replace handler, invalid UTF-8 becomes a replacement character; the default one
    // would throw.
    entry += json(event).dump(-1, ' ', true, json::error_handler_t::replace);
    entry += ',';
    entry += payload.dump(-1, ' ', true, json::error_handler_t::replace);
    entry += ']';
    return entry;
}

std::string EventQueue::script_for(std::string_view text)
{
    // The && makes the script do nothing when the page has no bridge object.
    std::string const page = "window." + std::string(PAGE_BRIDGE);
    std::string script = page + "&&" + page + ".deliver(";
    script += text;
    script += ");";
    return script;
}

void EventQueue::close_joined()
{
    if (!m_joined_text)
        return;
    auto entry = entry_for(JOINED_EVENT, json { { "text", std::move(*m_joined_text) }, { "bytes", m_joined_bytes } });
    m_joined_text.reset();
    m_held_bytes += entry.size();
    m_entries.push_back(std::move(entry));
}

bool EventQueue::push(std::string_view event, json const& payload)
{
    if (m_join_chunks && event == JOINED_EVENT && payload.is_object()) {
        auto const text = payload.find("text");
        auto const bytes = payload.find("bytes");
        // Exactly these two fields, since joining would lose any other; other payloads go as plain
        // entries.
        if (text != payload.end() && text->is_string() && bytes != payload.end() && bytes->is_number_unsigned()
            && payload.size() == 2) {
            auto const& chunk = text->get_ref<std::string const&>();
            std::lock_guard guard(m_mutex);
            // With 60000 bytes held, a chunk of 6000 would make 66000, over 65536, so it starts a
            // new text.
            if (m_joined_text && m_joined_text->size() + chunk.size() > MAX_JOINED_TEXT_BYTES)
                close_joined();
            if (!m_joined_text) {
                m_joined_text.emplace();
                m_joined_bytes = 0;
            }
            *m_joined_text += chunk;
            m_joined_bytes += bytes->get<std::uint64_t>();
            if (m_wake_pending)
                return false;
            m_wake_pending = true;
            return true;
        }
    }
    auto entry = entry_for(event, payload);
    std::lock_guard guard(m_mutex);
    // Closed first, so this event stays behind the chunks that came before it.
    close_joined();
    m_held_bytes += entry.size();
    m_entries.push_back(std::move(entry));
    while (m_held_bytes > MAX_HELD_BYTES && m_entries.size() > 1) {
        m_held_bytes -= m_entries.front().size();
        m_entries.pop_front();
        ++m_dropped;
    }
    if (m_wake_pending)
        return false;
    m_wake_pending = true;
    return true;
}

void EventQueue::page_unloaded()
{
    std::lock_guard guard(m_mutex);
    close_joined();
    m_ready = false;
    m_in_flight = false;
    // A late batch_done from the old document no longer matches, so it cannot clear m_in_flight
    // for a newer batch.
    ++m_generation;
}

void EventQueue::page_ready()
{
    std::lock_guard guard(m_mutex);
    m_ready = true;
}

std::optional<EventQueue::Batch> EventQueue::take_batch()
{
    std::lock_guard guard(m_mutex);
    // A batch in flight ends with another drain: emitters need not wake
    // the main loop meanwhile, one wake-up less per delivery.
    if (m_in_flight)
        return std::nullopt;
    if (m_ready)
        close_joined();
    if (!m_ready || m_entries.empty()) {
        m_wake_pending = false;
        return std::nullopt;
    }

    std::string entries = "[";
    std::size_t count = 0;
    while (!m_entries.empty()) {
        auto& next = m_entries.front();
        // The 2 counts the comma and the closing bracket. The first entry is taken whatever its
        // size, or an oversized one would block the queue.
        if (count > 0 && entries.size() + next.size() + 2 > MAX_BATCH_BYTES)
            break;
        if (count > 0)
            entries += ',';
        entries += next;
        m_held_bytes -= next.size();
        m_entries.pop_front();
        ++count;
    }
    entries += ']';
    m_in_flight = true;
    // Stays set during the flight, so push asks for no wake-up until a later drain finds nothing.
    m_wake_pending = true;
    return Batch { std::move(entries), m_generation, count };
}

void EventQueue::batch_done(std::uint64_t generation)
{
    std::lock_guard guard(m_mutex);
    if (generation == m_generation)
        m_in_flight = false;
}

bool EventQueue::is_current(std::uint64_t generation) const
{
    std::lock_guard guard(m_mutex);
    return generation == m_generation;
}

std::size_t EventQueue::held_events() const
{
    std::lock_guard guard(m_mutex);
    return m_entries.size() + (m_joined_text ? 1 : 0);
}

std::size_t EventQueue::dropped_events() const
{
    std::lock_guard guard(m_mutex);
    return m_dropped;
}

}
