#pragma once

#include <optional>
#include <string>

#include "result.h"

namespace app {

// What would let this user open a serial device the system refused
// (EACCES): the console turns it into an explanation and the command to run.
enum class PortAccessFix {
    JoinGroup, // the device's group may read and write it: add the user to it, then log in again
    NewLogin, // the user is in that group already, but this session started before: log in again
    Administrator, // no group the user could join opens it (or the system would not say): ask an administrator
};

struct PortAccessDenial {
    std::string port; // the name as given
    std::string user; // the user the program runs as
    std::optional<std::string> group; // the group that may read and write the device, when there is one
    PortAccessFix fix = PortAccessFix::Administrator;
};

// Looks at the device (through symbolic links) and at the user's groups.
// Never fails: what cannot be found out leaves the fix to an administrator.
PortAccessDenial describe_port_access_denial(std::string const& port);

// {"port", "user", "group" (text or null), "fix": "join-group" | "new-login" | "administrator"}
json to_json(PortAccessDenial const& denial);

}
