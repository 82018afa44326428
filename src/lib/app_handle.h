#pragma once

// The host's core (src/lib, library stelo_core): the command bridge, the
// serial session with its reader and writer, recordings and replays, the
// preferences and the shared state every command reaches through the
// handle below. It knows no other layer of the host: what it needs of the
// system it declares as small interfaces (serial_port.h, port_discovery.h,
// credential_store.h, recording_files.h, ...) that the platform library
// implements, and the program assembles it in src/app.

#include <memory>
#include <string>
#include <string_view>

#include "result.h"
#include "state_registry.h"

namespace app {

// Where events go. Implementations are safe to call from any thread and
// never block on the page; delivery failures are not reported back.
class EventSink {
public:
    virtual ~EventSink() = default;
    virtual void emit(std::string_view event, json const& payload) = 0;
};

// The handle to the application that commands and worker threads hold:
// it broadcasts events and reaches the shared state. It is a small value
// holding shared pointers, so detached threads can keep a copy safely.
class AppHandle {
public:
    AppHandle(std::shared_ptr<EventSink> events, std::shared_ptr<StateRegistry> registry)
        : m_events(std::move(events))
        , m_registry(std::move(registry))
    {
    }

    void emit(std::string_view event, json const& payload) const
    {
        if (m_events)
            m_events->emit(event, payload);
    }

    template<typename T>
    std::shared_ptr<Locked<T>> state() const
    {
        return m_registry->state<T>();
    }

    StateRegistry& registry() const { return *m_registry; }

    // The same events without the shared state, for objects that the shared
    // state itself holds (a recorder, a replayed port): keeping the registry
    // there would make a cycle that is never freed.
    AppHandle events_only() const { return AppHandle(m_events, nullptr); }

private:
    std::shared_ptr<EventSink> m_events;
    std::shared_ptr<StateRegistry> m_registry;
};

}
