// Announcing services through the Avahi daemon on the system bus, with
// GDBus: one entry group holds every service under one name.
//
// Every D-Bus exchange happens on a thread of the announcer's own, running
// a GLib main loop on a private main context, so that neither the window
// nor the link ever waits on the bus. Calls there are synchronous with a
// time limit: nothing else waits on that thread.

#include "service_announcer.h"

#include <cstdio>
#include <mutex>
#include <thread>

#include <gio/gio.h>

namespace sharing {

namespace {

constexpr char const* AVAHI = "org.freedesktop.Avahi";
constexpr char const* SERVER_INTERFACE = "org.freedesktop.Avahi.Server";
constexpr char const* GROUP_INTERFACE = "org.freedesktop.Avahi.EntryGroup";
constexpr int CALL_TIMEOUT_MS = 5000;
// Another machine may hold "Corvel Stelo", "#2", ...: a boat seldom has
// more than a few, and a responder that collides past this is broken.
constexpr int MAX_COLLISIONS = 12;

// Avahi's own numbers (avahi-common/defs.h).
constexpr gint32 AVAHI_IF_UNSPEC = -1;
constexpr gint32 AVAHI_PROTO_UNSPEC = -1;
constexpr gint32 SERVER_RUNNING = 2;
constexpr gint32 GROUP_ESTABLISHED = 2;
constexpr gint32 GROUP_COLLISION = 3;
constexpr gint32 GROUP_FAILURE = 4;

std::string remote_error_name(GError const* error)
{
    if (!error || !g_dbus_error_is_remote_error(error))
        return {};
    gchar* name = g_dbus_error_get_remote_error(error);
    std::string text = name ? name : "";
    g_free(name);
    return text;
}

std::string error_reason(GError const* error)
{
    if (!error)
        return "pas de réponse";
    GError* copy = g_error_copy(error);
    g_dbus_error_strip_remote_error(copy);
    std::string text = copy->message;
    g_error_free(copy);
    return text;
}

class AvahiCore {
public:
    AvahiCore()
        : m_context(g_main_context_new())
        , m_loop(g_main_loop_new(m_context, FALSE))
    {
    }

    AvahiCore(AvahiCore const&) = delete;
    AvahiCore& operator=(AvahiCore const&) = delete;

    ~AvahiCore()
    {
        g_main_loop_unref(m_loop);
        g_main_context_unref(m_context);
    }

    void post(std::function<void()> job)
    {
        g_main_context_invoke_full(
            m_context, G_PRIORITY_DEFAULT,
            [](gpointer data) -> gboolean {
                (*static_cast<std::function<void()>*>(data))();
                return G_SOURCE_REMOVE;
            },
            new std::function<void()>(std::move(job)),
            [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
    }

    void run()
    {
        g_main_context_push_thread_default(m_context);
        connect_bus();
        g_main_loop_run(m_loop);
        disconnect_bus();
        // Jobs still queued are dropped with the context, never run.
        g_main_context_pop_thread_default(m_context);
    }

    void stop()
    {
        post([this] { g_main_loop_quit(m_loop); });
    }

    // Replacing the listener waits for a call of the old one under way, so
    // that none comes after the owner cleared it.
    void set_listener(std::function<void()> listener)
    {
        std::lock_guard calling(m_listener_mutex);
        m_listener = std::move(listener);
    }

    json state() const
    {
        std::lock_guard lock(m_mutex);
        return m_state;
    }

    // ---- the bus thread ---------------------------------------------------------

    void want(std::string name, std::vector<AnnouncedService> services)
    {
        if (name == m_wanted_name && services == m_wanted)
            return;
        m_wanted_name = std::move(name);
        m_wanted = std::move(services);
        m_name = m_wanted_name;
        m_collisions = 0;
        m_failure.reset();
        m_established = false;
        register_services();
    }

private:
    void connect_bus()
    {
        GError* error = nullptr;
        gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SYSTEM, nullptr, &error);
        if (address) {
            // A connection of our own: the shared one would end the process
            // when the system bus goes away.
            m_bus = g_dbus_connection_new_for_address_sync(address,
                static_cast<GDBusConnectionFlags>(
                    G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT | G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                nullptr, nullptr, &error);
            g_free(address);
        }
        if (!m_bus) {
            // No system bus: no Avahi either, which is no failure.
            std::fprintf(stderr, "discovery: system bus unreachable: %s\n", error ? error->message : "?");
            g_clear_error(&error);
            publish();
            return;
        }
        g_dbus_connection_set_exit_on_close(m_bus, FALSE);
        m_server_signal = g_dbus_connection_signal_subscribe(
            m_bus, AVAHI, SERVER_INTERFACE, "StateChanged", "/", nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
            [](GDBusConnection*, gchar const*, gchar const*, gchar const*, gchar const*, GVariant* parameters,
                gpointer self) {
                gint32 state = 0;
                gchar const* text = nullptr;
                g_variant_get(parameters, "(i&s)", &state, &text);
                static_cast<AvahiCore*>(self)->server_state(state);
            },
            this, nullptr);
        m_watch = g_bus_watch_name_on_connection(
            m_bus, AVAHI, G_BUS_NAME_WATCHER_FLAGS_NONE,
            [](GDBusConnection*, gchar const*, gchar const* owner, gpointer self) {
                static_cast<AvahiCore*>(self)->avahi_appeared(owner);
            },
            [](GDBusConnection*, gchar const*, gpointer self) { static_cast<AvahiCore*>(self)->avahi_vanished(); },
            this, nullptr);
    }

    void disconnect_bus()
    {
        if (!m_bus)
            return;
        if (m_watch)
            g_bus_unwatch_name(m_watch);
        g_dbus_connection_signal_unsubscribe(m_bus, m_server_signal);
        forget_group();
        // Closing the connection frees the entry group in the daemon, which
        // withdraws its services from the network.
        g_dbus_connection_close_sync(m_bus, nullptr, nullptr);
        g_object_unref(m_bus);
        m_bus = nullptr;
    }

    GVariant* call(char const* path, char const* interface, char const* method, GVariant* parameters,
        GVariantType const* reply_type, GError** error)
    {
        return g_dbus_connection_call_sync(m_bus, AVAHI, path, interface, method, parameters, reply_type,
            G_DBUS_CALL_FLAGS_NONE, CALL_TIMEOUT_MS, nullptr, error);
    }

    bool call_group(char const* method, GVariant* parameters, GError** error)
    {
        GVariant* reply = call(m_group_path.c_str(), GROUP_INTERFACE, method, parameters, nullptr, error);
        if (!reply)
            return false;
        g_variant_unref(reply);
        return true;
    }

    void avahi_appeared(char const* owner)
    {
        m_owner = owner ? owner : "";
        forget_group();
        m_collisions = 0;
        m_name = m_wanted_name;
        m_failure.reset();
        GError* error = nullptr;
        GVariant* reply = call("/", SERVER_INTERFACE, "GetState", nullptr, G_VARIANT_TYPE("(i)"), &error);
        gint32 state = 0;
        if (reply) {
            g_variant_get(reply, "(i)", &state);
            g_variant_unref(reply);
        } else {
            g_clear_error(&error);
        }
        m_server_running = state == SERVER_RUNNING;
        register_services();
        publish();
    }

    void avahi_vanished()
    {
        // The daemon's groups went with it; a new one starts afresh.
        m_owner.clear();
        forget_group();
        m_server_running = false;
        m_established = false;
        m_failure.reset();
        publish();
    }

    void server_state(gint32 state)
    {
        bool const running = state == SERVER_RUNNING;
        if (running == m_server_running)
            return;
        m_server_running = running;
        // A new host name, or one that collided, withdraws every entry:
        // they go back once the daemon runs again.
        m_established = false;
        if (running)
            register_services();
        publish();
    }

    void group_state(gint32 state, char const* reason)
    {
        if (state == GROUP_ESTABLISHED) {
            m_established = true;
            m_failure.reset();
        } else if (state == GROUP_COLLISION) {
            m_established = false;
            next_name();
        } else if (state == GROUP_FAILURE) {
            m_established = false;
            m_failure = std::string(NAME_REFUSED) + (reason && *reason ? reason : "échec");
        }
        publish();
    }

    void forget_group()
    {
        if (m_group_signal && m_bus)
            g_dbus_connection_signal_unsubscribe(m_bus, m_group_signal);
        m_group_signal = 0;
        m_group_path.clear();
        m_established = false;
    }

    bool ensure_group()
    {
        if (!m_group_path.empty())
            return true;
        GError* error = nullptr;
        GVariant* reply = call("/", SERVER_INTERFACE, "EntryGroupNew", nullptr, G_VARIANT_TYPE("(o)"), &error);
        if (!reply) {
            m_failure = std::string(NAME_REFUSED) + error_reason(error);
            g_clear_error(&error);
            return false;
        }
        gchar const* path = nullptr;
        g_variant_get(reply, "(&o)", &path);
        m_group_path = path;
        g_variant_unref(reply);
        m_group_signal = g_dbus_connection_signal_subscribe(
            m_bus, AVAHI, GROUP_INTERFACE, "StateChanged", m_group_path.c_str(), nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
            [](GDBusConnection*, gchar const*, gchar const*, gchar const*, gchar const*, GVariant* parameters,
                gpointer self) {
                gint32 state = 0;
                gchar const* text = nullptr;
                g_variant_get(parameters, "(i&s)", &state, &text);
                static_cast<AvahiCore*>(self)->group_state(state, text);
            },
            this, nullptr);
        return true;
    }

    static GVariant* txt_records(std::vector<std::string> const& records)
    {
        GVariantBuilder builder;
        g_variant_builder_init(&builder, G_VARIANT_TYPE("aay"));
        for (auto const& record : records)
            g_variant_builder_add_value(
                &builder, g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, record.data(), record.size(), 1));
        return g_variant_builder_end(&builder);
    }

    // Puts the wanted services in the group under the current name and
    // commits it; the group's state tells the outcome.
    void register_services()
    {
        if (!m_bus || m_owner.empty() || !m_server_running) {
            publish();
            return;
        }
        if (m_wanted.empty()) {
            if (!m_group_path.empty()) {
                GError* error = nullptr;
                if (!call_group("Reset", nullptr, &error))
                    g_clear_error(&error);
            }
            m_established = false;
            publish();
            return;
        }
        if (!ensure_group()) {
            publish();
            return;
        }
        GError* error = nullptr;
        bool ok = call_group("Reset", nullptr, &error);
        for (auto const& service : m_wanted) {
            if (!ok)
                break;
            ok = call_group("AddService",
                g_variant_new("(iiussssq@aay)", AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC, 0u, m_name.c_str(),
                    service.type.c_str(), "", "", static_cast<guint16>(service.port), txt_records(service.txt)),
                &error);
        }
        if (ok)
            ok = call_group("Commit", nullptr, &error);
        if (!ok) {
            if (remote_error_name(error) == "org.freedesktop.Avahi.CollisionError") {
                g_clear_error(&error);
                next_name();
                return;
            }
            m_failure = std::string(NAME_REFUSED) + error_reason(error);
            g_clear_error(&error);
            GError* ignored = nullptr;
            if (!call_group("Reset", nullptr, &ignored))
                g_clear_error(&ignored);
        }
        publish();
    }

    // Another machine has the name: the daemon's next one, as every
    // DNS-SD responder does ("Corvel Stelo #2").
    void next_name()
    {
        if (++m_collisions > MAX_COLLISIONS) {
            m_failure = std::string(NAME_REFUSED) + std::string(NAME_TAKEN);
            GError* ignored = nullptr;
            if (!m_group_path.empty() && !call_group("Reset", nullptr, &ignored))
                g_clear_error(&ignored);
            publish();
            return;
        }
        GError* error = nullptr;
        GVariant* reply = call("/", SERVER_INTERFACE, "GetAlternativeServiceName", g_variant_new("(s)", m_name.c_str()),
            G_VARIANT_TYPE("(s)"), &error);
        if (!reply) {
            m_failure = std::string(NAME_REFUSED) + error_reason(error);
            g_clear_error(&error);
            publish();
            return;
        }
        gchar const* alternative = nullptr;
        g_variant_get(reply, "(&s)", &alternative);
        m_name = alternative;
        g_variant_unref(reply);
        register_services();
    }

    void publish()
    {
        json services = json::array();
        for (auto const& service : m_wanted)
            services.push_back({ { "type", service.type }, { "port", service.port } });
        bool const available = !m_owner.empty();
        json state = {
            { "available", available },
            { "announced", available && m_established && !m_wanted.empty() },
            { "name", available && !m_wanted.empty() ? json(m_name) : json(nullptr) },
            { "services", std::move(services) },
            { "failure", m_failure ? json(*m_failure) : json(nullptr) },
        };
        {
            std::lock_guard lock(m_mutex);
            if (state == m_state)
                return;
            m_state = std::move(state);
        }
        std::lock_guard calling(m_listener_mutex);
        if (m_listener)
            m_listener();
    }

    GMainContext* m_context;
    GMainLoop* m_loop;

    mutable std::mutex m_mutex; // guards m_state
    json m_state = { { "available", false }, { "announced", false }, { "name", nullptr }, { "services", json::array() },
        { "failure", nullptr } };
    std::mutex m_listener_mutex; // held while m_listener runs or changes
    std::function<void()> m_listener; // guarded by m_listener_mutex

    // The bus thread's own.
    GDBusConnection* m_bus = nullptr;
    guint m_watch = 0;
    guint m_server_signal = 0;
    guint m_group_signal = 0;
    std::string m_owner; // the daemon's unique name, empty while it does not run
    bool m_server_running = false;
    std::string m_group_path;
    bool m_established = false;
    std::string m_wanted_name;
    std::vector<AnnouncedService> m_wanted;
    std::string m_name; // the wanted one, or the alternative after collisions
    int m_collisions = 0;
    std::optional<std::string> m_failure;
};

class AvahiAnnouncer final : public ServiceAnnouncer {
public:
    AvahiAnnouncer()
        : m_core(std::make_shared<AvahiCore>())
    {
        // The thread keeps the core alive until its loop has ended.
        std::thread([core = m_core] { core->run(); }).detach();
    }

    ~AvahiAnnouncer() override
    {
        // The core outlives this object by a moment: nothing of the owner's
        // may be called from it any more.
        m_core->set_listener(nullptr);
        m_core->stop();
    }

    AvahiAnnouncer(AvahiAnnouncer const&) = delete;
    AvahiAnnouncer& operator=(AvahiAnnouncer const&) = delete;

    void announce(std::string name, std::vector<AnnouncedService> services) override
    {
        // The core lives until its loop ends, and a job left in the queue
        // then is dropped with it unrun.
        m_core->post([core = m_core.get(), name = std::move(name), services = std::move(services)]() mutable {
            core->want(std::move(name), std::move(services));
        });
    }

    json state() const override { return m_core->state(); }

    void on_change(std::function<void()> changed) override { m_core->set_listener(std::move(changed)); }

private:
    std::shared_ptr<AvahiCore> m_core;
};

}

std::unique_ptr<ServiceAnnouncer> make_service_announcer() { return std::make_unique<AvahiAnnouncer>(); }

}
