/*
 * Builds the path to sharing.json under the user's configuration directory on the first call, then
 * returns the same preference file.
 */
#include <glib.h>

#include "app_identity.h"
#include "sharing_transport.h"

namespace sharing {

app::PreferenceFile& sharing_settings_file()
{
    static auto const file = [] {
        g_autofree char* path
            = g_build_filename(g_get_user_config_dir(), app::EXECUTABLE_NAME.data(), "sharing.json", nullptr);
        return app::preference_file_at(path);
    }();
    return *file;
}

}
