#include "sharing_hub.h"

#include <thread>

#include "replay_port.h"
#include "serial_session.h"

namespace sharing {

namespace {

constexpr std::string_view NOT_KEPT = "Réglages de partage non enregistrés : ";

OutputSettings outputs_of(SharingSettings const& s) { return { s.network, s.tcp, s.udp, s.serial }; }

}

SharingHub::SharingHub(app::AppHandle events, std::unique_ptr<SharingTransport> transport, app::PreferenceFile* store)
    : m_events(std::move(events))
    , m_transport(std::move(transport))
    , m_store(store)
{
    m_transport->on_change([this] { emit_state(); });
}

SharingHub::~SharingHub() { m_transport->configure({ false, { false, 0 }, {}, {} }); }

void SharingHub::start()
{
    std::lock_guard serial(m_set_mutex);
    SharingSettings settings;
    if (m_store) {
        auto text = m_store->read();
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
        std::lock_guard guard(m_mutex);
        m_settings = settings;
        m_selection = SentenceSelection(settings);
    }
    m_transport->configure(outputs_of(settings));
}

json SharingHub::state() const
{
    json out = m_transport->state();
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
    if (changed)
        emit_state();
}

void SharingHub::received(std::span<std::uint8_t const> bytes)
{
    std::size_t count = 0;
    std::unique_lock guard(m_mutex);
    if (m_replaying && !m_settings.share_replayed)
        return;
    auto const now = Clock::now();
    m_out.clear();
    m_splitter.push(bytes, [&](std::string_view line) {
        if (auto sentence = parse_sentence(line))
            count += m_selection.select(*sentence, now, m_out);
    });
    if (count == 0)
        return;
    m_shared.fetch_add(count);
    m_transport->publish(m_out, count);
}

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
    auto hub = std::make_shared<SharingHub>(app.events_only(), make_sharing_transport(), &sharing_settings_file());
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
    return service->with([](SharingService& s) { return s.hub; }).value_or(nullptr);
}

}
