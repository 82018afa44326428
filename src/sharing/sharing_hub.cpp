/*
 * Joins the antenna's byte stream to two transports, one for NMEA sentences and one for Signal K
 * deltas. Each chunk is split, parsed, selected and published in received(). Choices go through
 * start() or set() into apply(), which replaces the selection, reconfigures the transports and
 * renews the announcement. Changes in the transports or the announcer come back as guarded
 * callbacks. m_set_mutex orders whole changes and is taken before m_mutex, which covers the data
 * shared with the reader.
 */
#include "sharing_hub.h"

#include <thread>

#include "app_identity.h"
#include "replay_port.h"
#include "serial_session.h"
#include "signalk_delta.h"

namespace sharing {

namespace {

constexpr std::string_view NOT_KEPT = "Réglages de partage non enregistrés : ";

OutputSettings outputs_of(SharingSettings const& s) { return { s.network, s.tcp, s.udp, s.serial }; }

OutputSettings signalk_outputs_of(SharingSettings const& s)
{
    return { s.network, { s.signalk.enabled, s.signalk.port }, s.signalk.udp, {}, true };
}

OutputSettings const NO_OUTPUTS { false, { false, 0 }, {}, {} };

// The port a transport's TCP server listens on, if it does.
std::optional<std::uint16_t> listening_port(json const& state)
{
    auto const& tcp = state.value("tcp", json::object());
    if (tcp.value("active", false) && tcp.contains("port") && tcp["port"].is_number_unsigned())
        return tcp["port"].get<std::uint16_t>();
    return std::nullopt;
}

}

SharingHub::SharingHub(app::AppHandle events, std::unique_ptr<SharingTransport> transport, app::PreferenceFile* store,
    std::unique_ptr<SharingTransport> signalk, std::unique_ptr<ServiceAnnouncer> announcer)
    : m_events(std::move(events))
    , m_transport(std::move(transport))
    , m_store(store)
    , m_signalk(std::move(signalk))
    , m_announcer(std::move(announcer))
{
    // A port found after a fallback, or a server that failed, changes
    // what is announced.
    m_transport->on_change([this] {
        guarded([this] {
            announce();
            emit_state();
        });
    });
    if (m_signalk)
        m_signalk->on_change([this] { guarded([this] { signalk_changed(); }); });
    // Only refreshes the page: announcing again from here could make each outcome set off another
    // announcement.
    if (m_announcer)
        m_announcer->on_change([this] { guarded([this] { emit_state(); }); });
}

void SharingHub::guarded(std::function<void()> const& callback) const
{
    // The flag is read with the lock held, so a callback either ends before stop() gets the lock
    // alone or sees the flag and does nothing.
    std::shared_lock running(m_callbacks);
    if (!m_closing)
        callback();
}

SharingHub::~SharingHub() { stop(); }

void SharingHub::stop()
{
    // Raised before the wait, so later callbacks turn back. The lock is let go before the outputs
    // close, so a change they report meanwhile can take it and leave instead of blocking.
    m_closing = true;
    {
        std::unique_lock const none_running(m_callbacks);
    }
    m_transport->configure(NO_OUTPUTS);
    if (m_signalk)
        m_signalk->configure(NO_OUTPUTS);
}

void SharingHub::start()
{
    std::lock_guard serial(m_set_mutex);
    SharingSettings settings;
    if (m_store) {
        auto text = m_store->read();
        // The read may fail or succeed with no text; either way the defaults stand.
        if (text && *text) {
            // A damaged file gives the defaults rather than no sharing.
            json kept = json::parse(**text, nullptr, false);
            if (auto merged = merge_settings({}, kept))
                settings = std::move(*merged);
        }
    }
    apply(settings);
    emit_state();
}

app::Result<json> SharingHub::set(json const& change)
{
    // Held from copying the current settings until the merged ones are applied; otherwise two
    // changes at once could start from the same copy and one would be lost.
    std::unique_lock serial(m_set_mutex);
    SharingSettings current;
    {
        std::lock_guard guard(m_mutex);
        current = m_settings;
    }
    auto merged = merge_settings(current, change);
    if (!merged)
        return app::failure(merged.error());
    std::optional<std::string> store_failure;
    if (m_store) {
        auto text = to_json(*merged).dump(2) + "\n";
        // A failed save does not stop the change: it is still applied, and the reason stays in the
        // state until a later set() saves.
        if (auto kept = m_store->replace(text); !kept)
            store_failure = std::string(NOT_KEPT) + kept.error();
    }
    {
        std::lock_guard guard(m_mutex);
        m_store_failure = store_failure;
    }
    apply(*merged);
    serial.unlock();
    emit_state();
    return state();
}

void SharingHub::apply(SharingSettings const& settings)
{
    {
        // Both change under one lock, so no chunk meets new settings with the old selection. The
        // new selection has no send times, so earlier sends no longer hold a sentence back.
        std::lock_guard guard(m_mutex);
        m_settings = settings;
        m_selection = SentenceSelection(settings);
    }
    // Done outside m_mutex: configuring can wait on the outputs, and the reader needs that lock
    // for each chunk.
    m_transport->configure(outputs_of(settings));
    if (m_signalk)
        m_signalk->configure(signalk_outputs_of(settings));
    announce();
}

void SharingHub::signalk_changed()
{
    json const state = m_signalk->state();
    bool const clients = !state.value("tcp", json::object()).value("clients", json::array()).empty();
    bool const udp = state.value("udp", json::object()).value("active", false);
    m_signalk_wanted = clients || udp;
    announce();
    emit_state();
}

void SharingHub::announce() const
{
    if (!m_announcer)
        return;
    bool network = false;
    {
        std::lock_guard guard(m_mutex);
        network = m_settings.network;
    }
    // Only the boat's network has others to tell; on loopback alone an
    // announcement would name a server nobody else can reach.
    std::vector<AnnouncedService> services;
    if (network) {
        if (auto port = listening_port(m_transport->state()))
            services.push_back({ std::string(NMEA_SERVICE_TYPE), *port, {} });
        if (m_signalk) {
            if (auto port = listening_port(m_signalk->state()))
                services.push_back({ std::string(SIGNALK_SERVICE_TYPE), *port,
                    { "txtvers=1", "swname=" + std::string(app::PRODUCT_NAME),
                        "swvers=" + std::string(app::product_version()) } });
        }
    }
    // Called even with an empty list, which withdraws the earlier announcement once the network
    // switch is off or no server listens.
    m_announcer->announce(std::string(ANNOUNCED_NAME), std::move(services));
}

json SharingHub::state() const
{
    json out = m_transport->state();
    if (m_signalk) {
        json signalk = m_signalk->state();
        out["signalk"] = signalk.value("tcp", json::object());
        out["signalk"]["udp"] = signalk.value("udp", json::object());
    }
    out["discovery"] = m_announcer ? m_announcer->state()
                                   : json { { "available", false }, { "announced", false }, { "name", nullptr },
                                         { "services", json::array() }, { "failure", nullptr } };
    // Taken only after the transports and the announcer have answered, so the reader does not wait
    // for them.
    std::lock_guard guard(m_mutex);
    out["settings"] = to_json(m_settings);
    out["replaying"] = m_replaying;
    out["paused"] = m_replaying && !m_settings.share_replayed;
    out["sentencesShared"] = m_shared.load();
    if (m_store_failure)
        out["failure"] = *m_store_failure;
    else
        out["failure"] = nullptr;
    return out;
}

void SharingHub::emit_state() const
{
    try {
        m_events.emit("sharing-state", state());
    } catch (...) {
        // A state the page does not get is sent again with the next change.
    }
}

void SharingHub::link_opened(std::string_view port_name)
{
    bool changed = false;
    {
        std::lock_guard guard(m_mutex);
        bool const replaying = app::is_replay_port(port_name);
        changed = replaying != m_replaying;
        m_replaying = replaying;
        // A new link starts its lines afresh.
        m_splitter = LineSplitter();
    }
    // Sent after the lock is released: state() takes m_mutex itself, and locking it twice on one
    // thread would deadlock.
    if (changed)
        emit_state();
}

void SharingHub::received(std::span<std::uint8_t const> bytes)
{
    std::size_t count = 0;
    std::size_t deltas = 0;
    std::unique_lock guard(m_mutex);
    if (m_replaying && !m_settings.share_replayed)
        return;
    bool const signalk = m_signalk && m_signalk_wanted.load();
    bool const nmea = m_transport->listened();
    // Nobody to send to: no sentence is looked at, and the next line to
    // share starts after the next break.
    if (!nmea && !signalk) {
        m_splitter = LineSplitter();
        return;
    }
    auto const now = Clock::now();
    auto const received_at = std::chrono::system_clock::now();
    m_out.clear();
    m_deltas.clear();
    m_splitter.push(bytes, [&](std::string_view line) {
        auto sentence = parse_sentence(line);
        if (!sentence)
            return;
        // Chosen types and rate limits thin out only the NMEA side; deltas are tried for each
        // sentence that passes the checks.
        if (nmea)
            count += m_selection.select(*sentence, now, m_out);
        if (!signalk)
            return;
        if (auto delta = signalk_delta(*sentence, received_at)) {
            m_deltas += *delta;
            ++deltas;
        }
    });
    // Comes before the test on count, since a chunk can give deltas while the selection leaves out
    // all its sentences.
    if (deltas > 0)
        m_signalk->publish(m_deltas, deltas);
    if (count == 0)
        return;
    // Counts sentences, not recipients: one sentence sent to three clients adds 1.
    m_shared.fetch_add(count);
    m_transport->publish(m_out, count);
}

// Needs the service, the session and its tap; if one is absent it changes nothing. The hub is
// stored before it starts observing, so commands can find it by the time chunks arrive.
void install_sharing(app::AppHandle const& app, std::shared_ptr<SharingHub> const& hub)
{
    auto service = app.state<SharingService>();
    auto session = app.state<app::SerialSession>();
    if (!service || !session)
        return;
    auto tap = session->with([](app::SerialSession& s) { return s.recording; }).value_or(nullptr);
    if (!tap)
        return;
    service->with([&](SharingService& s) { s.hub = hub; });
    tap->observers().add(hub);
}

void start_sharing(app::AppHandle const& app)
{
    auto hub = std::make_shared<SharingHub>(app.events_only(), make_sharing_transport(), &sharing_settings_file(),
        make_sharing_transport(), make_service_announcer());
    install_sharing(app, hub);
    // Reading the kept choices and opening the sockets wait on the disk and
    // the system: not on the window's thread.
    std::thread([hub] { hub->start(); }).detach();
}

std::shared_ptr<SharingHub> sharing_hub(app::AppHandle const& app)
{
    auto service = app.state<SharingService>();
    if (!service)
        return nullptr;
    // The caller gets shared ownership, which keeps the hub alive while a command uses it.
    return service->with([](SharingService& s) { return s.hub; }).value_or(nullptr);
}

}
