/*
 * Opens an address with the desktop's default application once its prefix is accepted. The command
 * supplies the system launcher, while open_url works with whichever launcher it is given.
 */
#include "link_opener.h"

#include <array>

#include "commands.h"

namespace app {

namespace {

constexpr std::array<std::string_view, 3> ACCEPTED_PREFIXES { "https://", "http://", "mailto:" };

bool has_accepted_prefix(std::string_view url)
{
    for (auto prefix : ACCEPTED_PREFIXES) {
        if (url.starts_with(prefix))
            return true;
    }
    return false;
}

}

Status open_url(std::string_view url, LinkLauncher& launcher)
{
    if (!has_accepted_prefix(url))
        return failure("URL non autorisee");
    return launcher.launch(std::string(url));
}

CommandResult cmd_open_url(json const& args, AppHandle const&)
{
    auto status = open_url(args.at("url").get_ref<std::string const&>(), system_link_launcher());
    if (!status)
        return failure(status.error());
    return json(nullptr);
}

}
