// Preloaded into the application by the benchmarks (LD_PRELOAD) to change one
// web-view setting without rebuilding it. It steps in when the shell loads
// its page, after it has set everything up and before the web process
// starts, so what it sets wins over the shell's own choice:
//
//   STELO_KNOB_CACHE_MODEL    document-viewer | document-browser | web-browser
//   STELO_KNOB_ACCELERATION   never | always | on-demand
//   STELO_KNOB_LEAN=1         turns off the web features the console never
//                             uses (WebGL, audio, media, back-forward cache,
//                             smooth scrolling, site quirks)
//   STELO_KNOB_FEATURES       Name=0,Other=1: WebKit features by identifier
//                             (webkit_settings_get_all_features)
//   STELO_KNOB_FONT_FAMILY    one installed family for all text (a user
//                             style sheet over the console's own): what the
//                             font look-ups of the console's family lists
//                             cost at start, measured beside the real ones
//   STELO_KNOB_MEMORY         LIMIT_MB:CONSERVATIVE:STRICT:POLL_S, the web
//                             process's memory-pressure settings (it frees
//                             caches and collects when over CONSERVATIVE x
//                             LIMIT, checked every POLL_S seconds); set when
//                             the shell creates its web context
//
// Without any of them it changes nothing.

#include <dlfcn.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <string>

namespace {

bool is(char const* value, char const* word) { return value && std::strcmp(value, word) == 0; }

void set_if_known(GObject* object, char const* property, gboolean value)
{
    if (g_object_class_find_property(G_OBJECT_GET_CLASS(object), property))
        g_object_set(object, property, value, nullptr);
}

void set_features(WebKitSettings* settings, char const* list)
{
    WebKitFeatureList* all = webkit_settings_get_all_features();
    gchar** items = g_strsplit(list, ",", -1);
    for (gchar** item = items; *item; ++item) {
        gchar** pair = g_strsplit(*item, "=", 2);
        if (pair[0] && pair[1]) {
            for (gsize i = 0; i < webkit_feature_list_get_length(all); ++i) {
                WebKitFeature* feature = webkit_feature_list_get(all, i);
                if (std::strcmp(webkit_feature_get_identifier(feature), pair[0]) == 0)
                    webkit_settings_set_feature_enabled(settings, feature, is(pair[1], "1"));
            }
        }
        g_strfreev(pair);
    }
    g_strfreev(items);
    webkit_feature_list_unref(all);
}

void apply(WebKitWebView* view)
{
    WebKitWebContext* context = webkit_web_view_get_context(view);
    WebKitSettings* settings = webkit_web_view_get_settings(view);

    char const* cache = std::getenv("STELO_KNOB_CACHE_MODEL");
    if (is(cache, "document-viewer"))
        webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
    else if (is(cache, "document-browser"))
        webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_BROWSER);
    else if (is(cache, "web-browser"))
        webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_WEB_BROWSER);

    char const* acceleration = std::getenv("STELO_KNOB_ACCELERATION");
    if (is(acceleration, "never"))
        webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    else if (is(acceleration, "always"))
        webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_ALWAYS);
    else if (is(acceleration, "on-demand"))
        webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_ON_DEMAND);

    if (is(std::getenv("STELO_KNOB_LEAN"), "1")) {
        for (char const* property : { "enable-webgl", "enable-webaudio", "enable-media", "enable-mediasource",
                 "enable-media-stream", "enable-encrypted-media", "enable-media-capabilities", "enable-page-cache",
                 "enable-smooth-scrolling", "enable-site-specific-quirks", "enable-webrtc" })
            set_if_known(G_OBJECT(settings), property, FALSE);
    }

    if (char const* features = std::getenv("STELO_KNOB_FEATURES"))
        set_features(settings, features);

    if (char const* family = std::getenv("STELO_KNOB_FONT_FAMILY")) {
        gchar* css = g_strdup_printf("*, *::before, *::after { font-family: \"%s\" !important; }", family);
        WebKitUserStyleSheet* sheet = webkit_user_style_sheet_new(
            css, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME, WEBKIT_USER_STYLE_LEVEL_USER, nullptr, nullptr);
        webkit_user_content_manager_add_style_sheet(webkit_web_view_get_user_content_manager(view), sheet);
        webkit_user_style_sheet_unref(sheet);
        g_free(css);
    }
}

// The web and network processes the program starts inherit its environment.
// They must not load this library too: it changes nothing there (every knob
// is a setting of the program's own), and with it each of them took some
// 100 ms longer to start, which the program's first paint waited for, so
// that every setting measured slower than the program as shipped.
[[gnu::constructor]] void keep_out_of_child_processes()
{
    char const* preload = std::getenv("LD_PRELOAD");
    if (!preload)
        return;
    std::string kept;
    gchar** entries = g_strsplit_set(preload, " :", -1);
    for (gchar** entry = entries; *entry; ++entry) {
        if (**entry == '\0' || std::strstr(*entry, "libstelo_webkit_knobs"))
            continue;
        if (!kept.empty())
            kept += ':';
        kept += *entry;
    }
    g_strfreev(entries);
    if (kept.empty())
        unsetenv("LD_PRELOAD");
    else
        setenv("LD_PRELOAD", kept.c_str(), 1);
}

}

extern "C" WebKitWebContext* webkit_web_context_new_with_website_data_manager(WebKitWebsiteDataManager* manager)
{
    using New = WebKitWebContext* (*)(WebKitWebsiteDataManager*);
    static auto const real
        = reinterpret_cast<New>(dlsym(RTLD_NEXT, "webkit_web_context_new_with_website_data_manager"));
    char const* memory = std::getenv("STELO_KNOB_MEMORY");
    double limit = 0, conservative = 0, strict = 0, poll = 0;
    if (!memory || std::sscanf(memory, "%lf:%lf:%lf:%lf", &limit, &conservative, &strict, &poll) != 4)
        return real(manager);
    WebKitMemoryPressureSettings* settings = webkit_memory_pressure_settings_new();
    webkit_memory_pressure_settings_set_memory_limit(settings, static_cast<guint>(limit));
    webkit_memory_pressure_settings_set_conservative_threshold(settings, conservative);
    webkit_memory_pressure_settings_set_strict_threshold(settings, strict);
    webkit_memory_pressure_settings_set_poll_interval(settings, poll);
    auto* context = WEBKIT_WEB_CONTEXT(g_object_new(
        WEBKIT_TYPE_WEB_CONTEXT, "website-data-manager", manager, "memory-pressure-settings", settings, nullptr));
    webkit_memory_pressure_settings_free(settings);
    return context;
}

extern "C" void webkit_web_view_load_uri(WebKitWebView* view, gchar const* uri)
{
    using LoadUri = void (*)(WebKitWebView*, gchar const*);
    static auto const real = reinterpret_cast<LoadUri>(dlsym(RTLD_NEXT, "webkit_web_view_load_uri"));
    static bool applied = false;
    if (!applied) {
        applied = true;
        apply(view);
    }
    real(view, uri);
}
