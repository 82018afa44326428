/*
 * Turns a denial into the JSON the console reads; a fix other than JoinGroup or NewLogin comes out
 * as "administrator".
 */
#include "port_access.h"

namespace app {

json to_json(PortAccessDenial const& denial)
{
    char const* fix = "administrator";
    if (denial.fix == PortAccessFix::JoinGroup)
        fix = "join-group";
    else if (denial.fix == PortAccessFix::NewLogin)
        fix = "new-login";
    return json {
        { "port", denial.port },
        { "user", denial.user },
        { "group", denial.group ? json(*denial.group) : json(nullptr) },
        { "fix", fix },
    };
}

}
