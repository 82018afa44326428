#pragma once

#include "state_registry.h"

namespace app {

// Registers the shared session objects, in start-up order: the serial
// session, then the correction session, which writes its injection lines
// to the serial one.
void register_sessions(StateRegistry& registry);

}
