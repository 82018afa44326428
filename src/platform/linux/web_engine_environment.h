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

// The memory limit, in MB, the console's web process is given: past a third
// of it the engine drops its caches and hands its free memory back, past half
// it also drops compiled code. 0 leaves the engine's own (3 GB).
// STELO_WEB_MEMORY_LIMIT_MB (a whole number of MB) sets another, to measure it.
unsigned web_process_memory_limit_mb();

}
