#pragma once

#include <string>
#include <vector>

namespace app {

// The web engine reads some of its settings from the environment when each of
// its processes starts; they are started from this process and inherit its
// environment. This sets those settings for the console's view; a variable
// the user set is left as it is.
void apply_web_engine_environment();

// The variables apply_web_engine_environment() set itself. They were chosen
// for the console's page alone: programs this one starts (a browser for a
// link) must not inherit them.
std::vector<std::string> const& web_engine_variables_set_here();

}
