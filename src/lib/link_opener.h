#pragma once

#include <string>
#include <string_view>

#include "result.h"

namespace app {

// Hands an address to the desktop's default application for its scheme.
// The address travels as one argument, never through a shell.
class LinkLauncher {
public:
    virtual ~LinkLauncher() = default;
    virtual Status launch(std::string const& uri) = 0;
};

// The platform's launcher (GIO's default-application launch on Linux).
LinkLauncher& system_link_launcher();

// Opens a file with the default application for its type, or with one the
// user picks in the desktop's own "open with" chooser (where the desktop
// offers none, the default one). Never through a shell.
enum class OpenWith { DefaultApplication, Chooser };
Status open_file(std::string const& path, OpenWith how);

// Accepts only web and e-mail addresses, compared byte for byte at the very
// start ("https://", "http://", "mailto:"), then hands the address over
// unchanged. Fails with "URL non autorisee" or the system's reason.
Status open_url(std::string_view url, LinkLauncher& launcher);

}
