/*
 * Answers the page's two sharing commands by finding the installed hub and asking for its state or
 * passing it the "settings" argument, failing while there is none.
 */
#include "commands_sharing.h"

#include "sharing_hub.h"

namespace sharing {

namespace {

constexpr char const* NOT_STARTED = "Partage pas encore démarré";

}

app::CommandResult cmd_sharing_status(app::json const&, app::AppHandle const& app)
{
    auto hub = sharing_hub(app);
    if (!hub)
        return app::failure(NOT_STARTED);
    return hub->state();
}

app::CommandResult cmd_sharing_set(app::json const& args, app::AppHandle const& app)
{
    auto hub = sharing_hub(app);
    if (!hub)
        return app::failure(NOT_STARTED);
    return hub->set(args.at("settings"));
}

}
