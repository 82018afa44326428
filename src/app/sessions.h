#pragma once

#include "state_registry.h"

namespace app {

// Registers the shared session objects, in start-up order: the serial
// session, then the correction session, which writes its injection lines
// to the serial one, and sharing's place (start_sharing fills it once
// events can go out).
void register_sessions(StateRegistry& registry);

}
