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
