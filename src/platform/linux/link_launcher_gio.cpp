#include "../../lib/link_opener.h"

#include <gio/gio.h>

namespace app {

namespace {

class GioLinkLauncher final : public LinkLauncher {
public:
    Status launch(std::string const& uri) override
    {
        GError* error = nullptr;
        // Starts the handler registered for the scheme and returns without
        // waiting for it; the URI is passed as a single argument.
        if (g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &error))
            return {};
        std::string reason = error ? error->message : "échec du lancement";
        g_clear_error(&error);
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
