#pragma once

// Sharing as a whole: fed every chunk the antenna sends (a link observer
// at the recorder's tap), it picks the sentences to share and hands them
// to the outputs, keeps the choices and reports the state to the page.

#include <atomic>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>

#include "app_handle.h"
#include "link_observers.h"
#include "nmea_lines.h"
#include "preferences.h"
#include "sentence_selection.h"
#include "service_announcer.h"
#include "sharing_transport.h"

namespace sharing {

class SharingHub : public app::LinkObserver {
public:
    // `store` may be null (nothing kept); it outlives the hub. `signalk`
    // carries the Signal K deltas (its TCP server and UDP output), and
    // `announcer` the mDNS announcements; without them there are none.
    SharingHub(app::AppHandle events, std::unique_ptr<SharingTransport> transport, app::PreferenceFile* store,
        std::unique_ptr<SharingTransport> signalk = nullptr, std::unique_ptr<ServiceAnnouncer> announcer = nullptr);
    ~SharingHub() override;
    SharingHub(SharingHub const&) = delete;
    SharingHub& operator=(SharingHub const&) = delete;

    // Reads the kept choices (the defaults when there are none or they are
    // unreadable) and starts the outputs.
    void start();

    // Closes every output (listeners, clients, the virtual serial port and
    // its link) and sends no more events, leaving the kept choices as they
    // are: the program is ending.
    void stop();

    // sharing_set: merges, keeps and applies `change`; the new state.
    app::Result<json> set(json const& change);
    json state() const;

    void link_opened(std::string_view port_name) override;
    void received(std::span<std::uint8_t const> bytes) override;

private:
    void apply(SharingSettings const& settings);
    void emit_state() const;
    // Announces the servers that listen, while the network switch is on.
    void announce() const;
    void signalk_changed();
    // Runs `callback` (one of the outputs' or the announcer's, on their
    // threads) unless the hub is going.
    void guarded(std::function<void()> const& callback) const;

    app::AppHandle m_events;
    std::unique_ptr<SharingTransport> const m_transport;
    app::PreferenceFile* const m_store;
    std::unique_ptr<SharingTransport> const m_signalk;
    std::unique_ptr<ServiceAnnouncer> const m_announcer;

    // Held shared by every callback under way; the destructor takes it
    // once alone, after which no callback touches the hub.
    mutable std::shared_mutex m_callbacks;
    std::atomic<bool> m_closing { false };

    std::mutex m_set_mutex; // serialises set() and start(), which wait on the outputs

    mutable std::mutex m_mutex; // the reader's: held for one chunk at most
    SharingSettings m_settings; // guarded by m_mutex
    SentenceSelection m_selection { SharingSettings {} }; // guarded by m_mutex
    LineSplitter m_splitter; // guarded by m_mutex
    bool m_replaying = false; // guarded by m_mutex
    std::string m_out; // guarded by m_mutex: the chunk's sentences, reused
    std::string m_deltas; // guarded by m_mutex: the chunk's Signal K deltas, reused
    std::optional<std::string> m_store_failure; // guarded by m_mutex

    std::atomic<std::uint64_t> m_shared { 0 };
    // Deltas are made only while someone can receive them: a client of the
    // Signal K server, or its UDP output.
    std::atomic<bool> m_signalk_wanted { false };
};

// The program's hub, in the shared state (registered at start-up).
struct SharingService {
    std::shared_ptr<SharingHub> hub;
};

// Puts `hub` in the program's state and feeds it from the serial
// session's tap (start() is the caller's).
void install_sharing(app::AppHandle const& app, std::shared_ptr<SharingHub> const& hub);

// Starts sharing for the program: the hub, its outputs from the kept
// choices, fed from the serial session's tap. Kept for the commands.
void start_sharing(app::AppHandle const& app);

// The program's hub, null before start_sharing.
std::shared_ptr<SharingHub> sharing_hub(app::AppHandle const& app);

}
