#pragma once

// Sharing as a whole: fed every chunk the antenna sends (a link observer
// at the recorder's tap), it picks the sentences to share and hands them
// to the outputs, keeps the choices and reports the state to the page.

#include <atomic>
#include <memory>
#include <mutex>
#include <string>

#include "app_handle.h"
#include "link_observers.h"
#include "nmea_lines.h"
#include "preferences.h"
#include "sentence_selection.h"
#include "sharing_transport.h"

namespace sharing {

class SharingHub : public app::LinkObserver {
public:
    // `store` may be null (nothing kept); it outlives the hub.
    SharingHub(app::AppHandle events, std::unique_ptr<SharingTransport> transport, app::PreferenceFile* store);
    ~SharingHub() override;
    SharingHub(SharingHub const&) = delete;
    SharingHub& operator=(SharingHub const&) = delete;

    // Reads the kept choices (the defaults when there are none or they are
    // unreadable) and starts the outputs.
    void start();

    // sharing_set: merges, keeps and applies `change`; the new state.
    app::Result<json> set(json const& change);
    json state() const;

    void link_opened(std::string_view port_name) override;
    void received(std::span<std::uint8_t const> bytes) override;

private:
    void apply(SharingSettings const& settings);
    void emit_state() const;

    app::AppHandle m_events;
    std::unique_ptr<SharingTransport> const m_transport;
    app::PreferenceFile* const m_store;

    std::mutex m_set_mutex; // serialises set() and start(), which wait on the outputs

    mutable std::mutex m_mutex; // the reader's: held for one chunk at most
    SharingSettings m_settings; // guarded by m_mutex
    SentenceSelection m_selection { SharingSettings {} }; // guarded by m_mutex
    LineSplitter m_splitter; // guarded by m_mutex
    bool m_replaying = false; // guarded by m_mutex
    std::string m_out; // guarded by m_mutex: the chunk's sentences, reused
    std::optional<std::string> m_store_failure; // guarded by m_mutex

    std::atomic<std::uint64_t> m_shared { 0 };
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
