#include "link_opener.h"

#include <gio/gio.h>

#include "web_engine_environment.h"

namespace app {

namespace {

class GioLinkLauncher final : public LinkLauncher {
public:
    Status launch(std::string const& uri) override
    {
        GError* error = nullptr;
        // The handler (often a browser built on the same engine) starts with
        // the user's environment, not with the settings made for the console.
        GAppLaunchContext* context = g_app_launch_context_new();
        for (auto const& name : web_engine_variables_set_here())
            g_app_launch_context_unsetenv(context, name.c_str());
        // Starts the handler registered for the scheme and returns without
        // waiting for it; the URI is passed as a single argument.
        bool const launched = g_app_info_launch_default_for_uri(uri.c_str(), context, &error);
        g_object_unref(context);
        if (launched)
            return {};
        std::string reason = error ? error->message : "échec du lancement";
        g_clear_error(&error);
        // GIO says only "Operation not supported" when the desktop has no
        // application for the scheme: name what is missing instead.
        if (char* scheme = g_uri_parse_scheme(uri.c_str())) {
            GAppInfo* handler = g_app_info_get_default_for_uri_scheme(scheme);
            if (handler)
                g_object_unref(handler);
            else
                reason = std::string("Aucune application de ce poste n'ouvre les adresses ") + scheme + ":";
            g_free(scheme);
        }
        return failure(reason);
    }
};

}

LinkLauncher& system_link_launcher()
{
    static GioLinkLauncher launcher;
    return launcher;
}

}

namespace app {

namespace {

// The desktop portal's OpenURI with "ask": the desktop shows its chooser
// of applications for the file. A sandbox-neutral D-Bus call, answered at
// once with a request handle; the choice happens in the desktop.
bool ask_desktop_portal(std::string const& uri)
{
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (!bus) {
        g_clear_error(&error);
        return false;
    }
    GVariantBuilder options;
    g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&options, "{sv}", "ask", g_variant_new_boolean(TRUE));
    GVariant* reply
        = g_dbus_connection_call_sync(bus, "org.freedesktop.portal.Desktop", "/org/freedesktop/portal/desktop",
            "org.freedesktop.portal.OpenURI", "OpenURI", g_variant_new("(ssa{sv})", "", uri.c_str(), &options),
            G_VARIANT_TYPE("(o)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
    g_object_unref(bus);
    if (!reply) {
        g_clear_error(&error);
        return false;
    }
    g_variant_unref(reply);
    return true;
}

}

Status open_file(std::string const& path, OpenWith how)
{
    GFile* file = g_file_new_for_path(path.c_str());
    char* uri = g_file_get_uri(file);
    g_object_unref(file);
    std::string const address = uri ? uri : "";
    g_free(uri);
    if (address.empty())
        return failure("Ouverture du fichier impossible: chemin invalide");
    if (how == OpenWith::Chooser && ask_desktop_portal(address))
        return {};
    return system_link_launcher().launch(address);
}

}
