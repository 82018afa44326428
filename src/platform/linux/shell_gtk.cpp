// The desktop shell on Linux: a GtkApplication with one window holding a
// WebKitGTK web view. The console is served from the executable through the
// "stelo" URI scheme; commands arrive through a script message handler that
// answers with a promise; events go to the page in batches, as messages to
// the console's page extension in the web process or, where it is not
// loaded, as script evaluations.

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <csignal>
#include <string>

#include "bridge.h"
#include "console_assets.h"
#include "event_queue.h"
#include "page_channel.h"
#include "shell.h"
#include "web_engine_environment.h"

namespace app {

namespace {

constexpr char const* SCHEME = "stelo";
constexpr char const* ORIGIN = "stelo://app";
// The name WebDriver clients give as browserName to drive this program.
constexpr char const* AUTOMATION_NAME = "corvel-stelo";
// How long the window waits, once asked to close, for the page to hand over
// what it holds back from the disk (the month's correction total). A page
// that does not answer in time loses it, as it would in a crash.
constexpr guint PAGE_FLUSH_BOUND_MS = 500;

// Only the embedded files may load: no remote script, style, font or image.
constexpr char const* CONTENT_SECURITY_POLICY
    = "default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self' data:; "
      "connect-src 'self'; font-src 'self'; base-uri 'none'; form-action 'none'";

// The folder holding the page extension: beside the program in a build
// folder, otherwise where the package installs it. Empty when neither has it.
std::string page_extension_dir()
{
    std::string found;
    g_autofree char* exe = g_file_read_link("/proc/self/exe", nullptr);
    g_autofree char* exe_dir = exe ? g_path_get_dirname(exe) : nullptr;
    g_autofree char* built = exe_dir ? g_build_filename(exe_dir, "page-extension", nullptr) : nullptr;
    for (char const* dir : { static_cast<char const*>(built), STELO_PAGE_EXTENSION_DIR }) {
        if (!dir)
            continue;
        g_autofree char* library = g_build_filename(dir, page_channel::LIBRARY, nullptr);
        if (g_file_test(library, G_FILE_TEST_IS_REGULAR))
            return dir;
    }
    return found;
}

class GtkShell;

// Emitters on any thread append to the queue; the first append since the
// last drain wakes the main loop once.
class QueueSink final : public EventSink {
public:
    explicit QueueSink(GtkShell* shell)
        : m_shell(shell)
    {
    }
    void emit(std::string_view event, json const& payload) override;

private:
    GtkShell* m_shell;
};

class GtkShell final : public Shell {
public:
    explicit GtkShell(ShellOptions const& options)
        : m_options(options)
        , m_sink(std::make_shared<QueueSink>(this))
        // The earlier design handed every chunk over as it was read.
        , m_queue(options.display_interval_ms == 0)
    {
        m_app = gtk_application_new(std::string(APPLICATION_ID).c_str(), G_APPLICATION_NON_UNIQUE);
        g_signal_connect(m_app, "activate", G_CALLBACK(on_activate), this);
        // Asked to end (by the session ending, kill or Ctrl+C): close the
        // window as its close button would, so the program ends the same
        // orderly way. GLib turns the signal into a main-loop event.
        for (int signal : { SIGTERM, SIGINT, SIGHUP })
            g_unix_signal_add(signal, on_end_requested, this);
    }

    // The shell lives until the process ends; worker threads may still be
    // emitting while it exits, so it is never destroyed.
    ~GtkShell() override = default;

    std::shared_ptr<EventSink> event_sink() override { return m_sink; }
    void set_dispatcher(Dispatcher dispatcher) override { m_dispatcher = std::move(dispatcher); }
    void set_setup_hook(std::function<void(Shell&)> hook) override { m_setup_hook = std::move(hook); }

    bool set_window_title(std::string_view label, std::string_view title) override
    {
        if (!m_window || label != m_options.window.label)
            return false;
        gtk_window_set_title(GTK_WINDOW(m_window), std::string(title).c_str());
        return true;
    }

    Status run() override
    {
        char* argv[] = { const_cast<char*>(EXECUTABLE_NAME.data()), nullptr };
        int const status = g_application_run(G_APPLICATION(m_app), 1, argv);
        // The window is gone, but its disappearance may still sit in the
        // connection to the display while the program ends its sessions.
        if (GdkDisplay* display = gdk_display_get_default())
            gdk_display_flush(display);
        if (status != 0)
            return failure("the event loop ended with status " + std::to_string(status));
        return {};
    }

    void wake_from_any_thread() { g_main_context_invoke_full(nullptr, G_PRIORITY_DEFAULT, on_drain, this, nullptr); }

    EventQueue& queue() { return m_queue; }

    // True once the window is gone: events have nowhere to go any more.
    bool closed() const { return m_closed.load(std::memory_order_acquire); }

private:
    static void on_activate(GtkApplication*, gpointer self) { static_cast<GtkShell*>(self)->build_window(); }

    static gboolean on_end_requested(gpointer self)
    {
        auto* shell = static_cast<GtkShell*>(self);
        if (shell->m_window)
            shell->close_window(); // ends the loop, see on_window_destroyed
        else
            g_application_quit(G_APPLICATION(shell->m_app));
        return G_SOURCE_CONTINUE;
    }

    // Every orderly close goes through here: the page is asked to write what
    // it keeps in memory between writes, and the window goes once the page
    // has answered or PAGE_FLUSH_BOUND_MS has passed, whichever comes first.
    // WebKit fires no pagehide when the view is destroyed with its window.
    // The main loop keeps running meanwhile (the page's write is a command
    // answered on it), and a second request closes at once.
    void close_window()
    {
        if (!m_window)
            return;
        if (m_flushing || !m_view || !m_page_ready) {
            destroy_window();
            return;
        }
        m_flushing = true;
        gtk_widget_hide(m_window);
        std::string const script = "return window." + std::string(PAGE_BRIDGE) + "?.closing?.();";
        webkit_web_view_call_async_javascript_function(m_view, script.c_str(), static_cast<gssize>(script.size()),
            nullptr, nullptr, nullptr, nullptr, on_page_flushed, this);
        m_flush_timer = g_timeout_add(PAGE_FLUSH_BOUND_MS, on_flush_timeout, this);
    }

    void destroy_window()
    {
        if (m_flush_timer != 0) {
            g_source_remove(m_flush_timer);
            m_flush_timer = 0;
        }
        if (m_window)
            gtk_widget_destroy(m_window);
    }

    static void on_page_flushed(GObject* view, GAsyncResult* result, gpointer self)
    {
        GError* error = nullptr;
        if (JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, &error))
            g_object_unref(value);
        g_clear_error(&error); // a page that failed to write is not waited for either
        static_cast<GtkShell*>(self)->destroy_window();
    }

    static gboolean on_flush_timeout(gpointer self)
    {
        auto* shell = static_cast<GtkShell*>(self);
        shell->m_flush_timer = 0;
        shell->destroy_window();
        return G_SOURCE_REMOVE;
    }

    static gboolean on_delete_event(GtkWidget*, GdkEvent*, gpointer self)
    {
        static_cast<GtkShell*>(self)->close_window();
        return TRUE; // close_window destroys the window itself
    }

    static gboolean on_drain(gpointer self)
    {
        static_cast<GtkShell*>(self)->drain();
        return G_SOURCE_REMOVE;
    }

    void build_window()
    {
        if (m_window)
            return;
        auto const& config = m_options.window;

        apply_web_engine_environment();

        // Persistent storage (localStorage) only works with an explicit data
        // manager whose folders are handed to the web context.
        WebKitWebsiteDataManager* data = webkit_website_data_manager_new("base-data-directory",
            storage_data_dir().c_str(), "base-cache-directory", storage_cache_dir().c_str(), nullptr);
        if (unsigned const limit = web_process_memory_limit_mb()) {
            WebKitMemoryPressureSettings* pressure = webkit_memory_pressure_settings_new();
            webkit_memory_pressure_settings_set_memory_limit(pressure, limit);
            m_context = WEBKIT_WEB_CONTEXT(g_object_new(
                WEBKIT_TYPE_WEB_CONTEXT, "website-data-manager", data, "memory-pressure-settings", pressure, nullptr));
            webkit_memory_pressure_settings_free(pressure);
        } else {
            m_context = webkit_web_context_new_with_website_data_manager(data);
        }
        g_object_unref(data);
        // A single local page: keep no page cache and no memory cache.
        webkit_web_context_set_cache_model(m_context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
        // Batches go to the page extension first; a web process that has
        // not loaded it (not found, or it failed to load) leaves the first
        // one unhandled, and from then on they go as scripts. The earlier
        // design, measured beside this one, only evaluated scripts.
        m_use_extension = m_options.display_interval_ms == 0;
        if (m_use_extension && m_options.page_extension) {
            std::string const dir = page_extension_dir();
            if (!dir.empty())
                webkit_web_context_set_web_extensions_directory(m_context, dir.c_str());
        }
        webkit_web_context_register_uri_scheme(m_context, SCHEME, on_scheme_request, this, nullptr);
        WebKitSecurityManager* security = webkit_web_context_get_security_manager(m_context);
        webkit_security_manager_register_uri_scheme_as_secure(security, SCHEME);
        webkit_security_manager_register_uri_scheme_as_cors_enabled(security, SCHEME);

        if (m_options.automation) {
            webkit_web_context_set_automation_allowed(m_context, TRUE);
            g_signal_connect(m_context, "automation-started", G_CALLBACK(on_automation_started), this);
        }

        WebKitUserContentManager* content = webkit_user_content_manager_new();
        std::string const handler(BRIDGE_HANDLER);
        g_signal_connect(
            content, ("script-message-with-reply-received::" + handler).c_str(), G_CALLBACK(on_message), this);
        webkit_user_content_manager_register_script_message_handler_with_reply(content, handler.c_str(), nullptr);

        WebKitSettings* settings = webkit_settings_new_with_settings("enable-developer-extras", FALSE,
            "javascript-can-open-windows-automatically", FALSE, "enable-back-forward-navigation-gestures", FALSE,
            "enable-write-console-messages-to-stdout", m_options.automation ? TRUE : FALSE, nullptr);
        // The console is a few cards of text and two small canvases: painting
        // it on the CPU costs less than keeping a GL compositor (which, on
        // machines without a graphics driver, composites the whole window in
        // software for every changed value), and it saves the compositor's
        // memory, about half of what the web processes hold.
        webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);

        m_view = WEBKIT_WEB_VIEW(
            g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", m_context, "user-content-manager", content, "settings",
                settings, "is-controlled-by-automation", m_options.automation ? TRUE : FALSE, nullptr));
        g_object_unref(content);
        g_object_unref(settings);
        g_signal_connect(m_view, "decide-policy", G_CALLBACK(on_decide_policy), this);
        g_signal_connect(m_view, "load-changed", G_CALLBACK(on_load_changed), this);
        g_signal_connect(m_view, "context-menu", G_CALLBACK(on_context_menu), this);
        // window.close() or a WebDriver session ending closes the window.
        g_signal_connect(m_view, "close", G_CALLBACK(on_view_close), this);

        m_window = gtk_application_window_new(m_app);
        gtk_window_set_title(GTK_WINDOW(m_window), std::string(config.title).c_str());
        gtk_window_set_default_size(GTK_WINDOW(m_window), config.inner_width, config.inner_height);
        gtk_window_set_resizable(GTK_WINDOW(m_window), TRUE);
        gtk_window_set_decorated(GTK_WINDOW(m_window), TRUE);
        // GTK enforces the minimum itself through the child's size request,
        // also where no window manager reads the geometry hints.
        gtk_widget_set_size_request(GTK_WIDGET(m_view), config.min_inner_width, config.min_inner_height);
        GdkGeometry geometry {};
        geometry.min_width = config.min_inner_width;
        geometry.min_height = config.min_inner_height;
        gtk_window_set_geometry_hints(GTK_WINDOW(m_window), nullptr, &geometry, GDK_HINT_MIN_SIZE);
        set_icon();
        gtk_container_add(GTK_CONTAINER(m_window), GTK_WIDGET(m_view));
        g_signal_connect(m_window, "delete-event", G_CALLBACK(on_delete_event), this);
        g_signal_connect(m_window, "destroy", G_CALLBACK(on_window_destroyed), this);

        std::string uri = std::string(ORIGIN) + std::string(config.entry);
        if (m_options.display_interval_ms > 0)
            uri += "?display-interval=" + std::to_string(m_options.display_interval_ms);
        webkit_web_view_load_uri(m_view, uri.c_str());
        gtk_widget_show_all(m_window);
        gtk_window_present(GTK_WINDOW(m_window));

        if (m_setup_hook)
            m_setup_hook(*this);
    }

    void set_icon()
    {
        auto icon = decompress(embedded_app_icon());
        if (!icon)
            return;
        GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
        if (!loader)
            return;
        if (gdk_pixbuf_loader_write(loader, reinterpret_cast<guchar const*>(icon->data()), icon->size(), nullptr)
            && gdk_pixbuf_loader_close(loader, nullptr)) {
            if (GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader)) {
                gtk_window_set_icon(GTK_WINDOW(m_window), pixbuf);
                gtk_window_set_default_icon(pixbuf);
            }
        } else {
            gdk_pixbuf_loader_close(loader, nullptr);
        }
        g_object_unref(loader);
    }

    // The engine's own close request (a WebDriver session ending) takes the
    // window at once, as it always did: with the wait, the program a next
    // session started showed a link as lost while it was up (seen in the
    // application tests; why is not understood yet). The user's ways out,
    // the window's close button and the signals, still let the page write
    // first.
    static void on_view_close(WebKitWebView*, gpointer self) { static_cast<GtkShell*>(self)->destroy_window(); }

    static void on_window_destroyed(GtkWidget*, gpointer self)
    {
        auto* shell = static_cast<GtkShell*>(self);
        // The web view goes with the window: nothing may reach it from now
        // on, neither an event nor a batch left waiting on a timer.
        shell->m_closed.store(true, std::memory_order_release);
        shell->m_window = nullptr;
        shell->m_view = nullptr;
        if (shell->m_drain_timer != 0) {
            g_source_remove(shell->m_drain_timer);
            shell->m_drain_timer = 0;
        }
        g_application_quit(G_APPLICATION(shell->m_app));
    }

    static void on_scheme_request(WebKitURISchemeRequest* request, gpointer)
    {
        char const* path = webkit_uri_scheme_request_get_path(request);
        char const* uri = webkit_uri_scheme_request_get_uri(request);
        auto file = serve_request(embedded_console_files(), ORIGIN, uri ? uri : "", path ? path : "");

        auto* body = new std::string(file ? std::move(file->bytes) : std::string("not found"));
        gsize const size = body->size();
        GBytes* bytes = g_bytes_new_with_free_func(
            body->data(), size, [](gpointer owner) { delete static_cast<std::string*>(owner); }, body);
        GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
        g_bytes_unref(bytes);

        std::string const type = file ? std::string(file->content_type) : std::string("text/plain");
        WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(size));
        webkit_uri_scheme_response_set_content_type(response, type.c_str());
        if (file)
            webkit_uri_scheme_response_set_status(response, 200, "OK");
        else
            webkit_uri_scheme_response_set_status(response, 404, "Not Found");
        // The header list replaces the response's headers: it must repeat
        // the content type, or style sheets are refused in strict mode.
        SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
        soup_message_headers_append(headers, "Content-Type", type.c_str());
        soup_message_headers_append(headers, "Content-Security-Policy", CONTENT_SECURITY_POLICY);
        soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
        webkit_uri_scheme_response_set_http_headers(response, headers);
        webkit_uri_scheme_request_finish_with_response(request, response);
        g_object_unref(response);
        g_object_unref(stream);
    }

    // The web view shows only the embedded console; every other address is
    // refused (external links go through the open_url command).
    static gboolean on_decide_policy(
        WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer)
    {
        if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE)
            return FALSE;
        if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
            webkit_policy_decision_ignore(decision);
            return TRUE;
        }
        WebKitNavigationAction* action
            = webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
        WebKitURIRequest* request = webkit_navigation_action_get_request(action);
        std::string_view const uri = webkit_uri_request_get_uri(request);
        if (uri.starts_with(std::string(ORIGIN) + "/"))
            return FALSE;
        webkit_policy_decision_ignore(decision);
        return TRUE;
    }

    static gboolean on_context_menu(WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult*, gpointer)
    {
        // No browser menu (reload, inspect) in a desktop application.
        return TRUE;
    }

    static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self)
    {
        // A new document has no listeners yet: hold events until its bridge
        // announces itself.
        if (event == WEBKIT_LOAD_STARTED) {
            auto* shell = static_cast<GtkShell*>(self);
            shell->m_page_ready = false;
            shell->m_queue.page_unloaded();
        }
    }

    static gboolean on_message(
        WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer self)
    {
        auto* shell = static_cast<GtkShell*>(self);
        // The whole text, also past a NUL, for the bridge to judge.
        std::string text;
        if (jsc_value_is_string(value)) {
            if (GBytes* bytes = jsc_value_to_string_as_bytes(value)) {
                gsize size = 0;
                auto const* data = static_cast<char const*>(g_bytes_get_data(bytes, &size));
                text.assign(data ? data : "", data ? size : 0);
                g_bytes_unref(bytes);
            }
        }
        auto* pending = new PendingReply { webkit_script_message_reply_ref(reply),
            JSC_CONTEXT(g_object_ref(jsc_value_get_context(value))), {} };
        shell->handle_message(text, [pending](CommandResult const& result) { answer(pending, reply_text(result)); });
        return TRUE;
    }

    // A reply the page awaits. It is answered on the main thread, where the
    // web view lives, whichever thread finished the command.
    struct PendingReply {
        WebKitScriptMessageReply* reply;
        JSCContext* context;
        std::string text;
    };

    static void answer(PendingReply* pending, std::string text)
    {
        pending->text = std::move(text);
        if (g_main_context_is_owner(g_main_context_default())) {
            send_answer(pending);
            return;
        }
        g_idle_add_full(
            G_PRIORITY_DEFAULT,
            [](gpointer data) -> gboolean {
                send_answer(static_cast<PendingReply*>(data));
                return G_SOURCE_REMOVE;
            },
            pending, nullptr);
    }

    static void send_answer(PendingReply* pending)
    {
        // A page that has gone since the call drops the answer unseen.
        JSCValue* result = jsc_value_new_string(pending->context, pending->text.c_str());
        webkit_script_message_reply_return_value(pending->reply, result);
        g_object_unref(result);
        webkit_script_message_reply_unref(pending->reply);
        g_object_unref(pending->context);
        delete pending;
    }

    void handle_message(std::string const& text, ReplySink reply)
    {
        handle_page_message(
            text, m_dispatcher,
            [this] {
                m_page_ready = true;
                m_queue.page_ready();
                drain();
            },
            std::move(reply));
    }

    void drain()
    {
        if (closed() || !m_view || m_drain_timer != 0)
            return;
        // Each evaluation has a fixed cost in both processes (a message, a
        // new script to compile); under a saturated link, events that arrive
        // within one display frame go to the page together.
        gint64 const gap_us = m_options.display_interval_ms > 0 ? gint64 { m_options.display_interval_ms } * 1000
                                                                : EventQueue::FRAME_GAP_US;
        gint64 const wait_us = EventQueue::wait_before_next_us(m_last_evaluation_us, g_get_monotonic_time(), gap_us);
        if (wait_us > 0) {
            m_drain_timer = g_timeout_add(static_cast<guint>((wait_us + 999) / 1000), on_drain_timer, this);
            return;
        }
        auto batch = m_queue.take_batch();
        if (!batch)
            return;
        m_last_evaluation_us = g_get_monotonic_time();
        auto* flight = new InFlight { this, batch->generation, std::move(batch->text) };
        if (m_use_extension)
            send_to_extension(flight);
        else
            evaluate(flight);
    }

    // A batch on its way to the page, until the page has taken it.
    struct InFlight {
        GtkShell* shell;
        std::uint64_t generation;
        std::string text;
    };

    // One message to the extension, whose reply says the page has taken it:
    // the page's function is called with the text, where an evaluation
    // would compile a new script and send its result back.
    void send_to_extension(InFlight* flight)
    {
        WebKitUserMessage* message
            = webkit_user_message_new(page_channel::EVENTS_MESSAGE, g_variant_new_string(flight->text.c_str()));
        webkit_web_view_send_message_to_page(m_view, message, nullptr, on_extension_replied, flight);
    }

    void evaluate(InFlight* flight)
    {
        std::string const script = EventQueue::script_for(flight->text);
        webkit_web_view_evaluate_javascript(m_view, script.data(), static_cast<gssize>(script.size()), nullptr, nullptr,
            nullptr, on_batch_evaluated, flight);
    }

    static void on_extension_replied(GObject* view, GAsyncResult* result, gpointer data)
    {
        auto* flight = static_cast<InFlight*>(data);
        GtkShell* shell = flight->shell;
        GError* error = nullptr;
        WebKitUserMessage* reply = webkit_web_view_send_message_to_page_finish(WEBKIT_WEB_VIEW(view), result, &error);
        bool taken = false;
        if (reply) {
            GVariant* parameters = webkit_user_message_get_parameters(reply);
            taken = parameters && g_variant_is_of_type(parameters, G_VARIANT_TYPE_BOOLEAN)
                && g_variant_get_boolean(parameters);
            g_object_unref(reply);
        }
        // A web process without the extension (it failed to load) leaves
        // the message unhandled: this batch and the next go as scripts.
        bool const unhandled = g_error_matches(error, WEBKIT_USER_MESSAGE_ERROR, WEBKIT_USER_MESSAGE_UNHANDLED_MESSAGE);
        if (unhandled)
            shell->m_use_extension = false;
        // Not taken (the page's function was missing) goes once more as a
        // script; a batch of a document that has gone since is dropped.
        bool const resend = (unhandled || (reply && !taken)) && shell->m_view && !shell->closed()
            && shell->m_queue.is_current(flight->generation);
        g_clear_error(&error);
        if (resend) {
            shell->evaluate(flight);
            return;
        }
        shell->m_queue.batch_done(flight->generation);
        shell->drain();
        delete flight;
    }

    static gboolean on_drain_timer(gpointer self)
    {
        auto* shell = static_cast<GtkShell*>(self);
        shell->m_drain_timer = 0;
        shell->drain();
        return G_SOURCE_REMOVE;
    }

    static void on_batch_evaluated(GObject* view, GAsyncResult* result, gpointer data)
    {
        auto* flight = static_cast<InFlight*>(data);
        GError* error = nullptr;
        if (JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, &error))
            g_object_unref(value);
        g_clear_error(&error); // a failed delivery is dropped; the emitters carry on
        flight->shell->m_queue.batch_done(flight->generation);
        flight->shell->drain();
        delete flight;
    }

    static void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer self)
    {
        WebKitApplicationInfo* info = webkit_application_info_new();
        webkit_application_info_set_name(info, AUTOMATION_NAME);
        webkit_application_info_set_version(info, 0, 1, 0);
        webkit_automation_session_set_application_info(session, info);
        webkit_application_info_unref(info);
        g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_create_view), self);
    }

    static WebKitWebView* on_automation_create_view(WebKitAutomationSession*, gpointer self)
    {
        return static_cast<GtkShell*>(self)->m_view;
    }

    ShellOptions m_options;
    std::shared_ptr<QueueSink> m_sink;
    EventQueue m_queue;
    Dispatcher m_dispatcher;
    gint64 m_last_evaluation_us = 0;
    bool m_use_extension = false; // batches go to the page extension, see send_to_extension
    guint m_drain_timer = 0;
    bool m_page_ready = false; // its bridge announced itself: it can be asked to write before closing
    bool m_flushing = false;
    guint m_flush_timer = 0;
    std::function<void(Shell&)> m_setup_hook;
    GtkApplication* m_app { nullptr };
    WebKitWebContext* m_context { nullptr };
    WebKitWebView* m_view { nullptr };
    GtkWidget* m_window { nullptr };
    std::atomic<bool> m_closed { false };
};

void QueueSink::emit(std::string_view event, json const& payload)
{
    if (m_shell->closed())
        return;
    if (m_shell->queue().push(event, payload))
        m_shell->wake_from_any_thread();
}

std::string join_dir(char const* base, char const* leaf)
{
    g_autofree char* path = g_build_filename(base, leaf, nullptr);
    return path;
}

}

std::string storage_data_dir() { return join_dir(g_get_user_data_dir(), EXECUTABLE_NAME.data()); }

std::string storage_cache_dir() { return join_dir(g_get_user_cache_dir(), EXECUTABLE_NAME.data()); }

Result<std::unique_ptr<Shell>> create_shell(ShellOptions const& options)
{
    GError* error = nullptr;
    if (!gtk_init_with_args(nullptr, nullptr, nullptr, nullptr, nullptr, &error)) {
        std::string reason = error ? error->message : "cannot open display";
        g_clear_error(&error);
        if (reason.empty())
            reason = "cannot open display";
        return failure(reason);
    }
    g_set_application_name(PRODUCT_NAME.data());
    g_set_prgname(APPLICATION_ID.data());
    return std::unique_ptr<Shell>(std::make_unique<GtkShell>(options));
}

}
