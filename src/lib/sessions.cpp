/*
 * Registers both sessions, each behind its own lock; repeating this on one registry aborts.
 */
#include "../ntrip/ntrip_session.h"
#include "commands.h"
#include "serial_session.h"

namespace app {

void register_sessions(StateRegistry& registry)
{
    registry.manage<SerialSession>();
    registry.manage<ntrip::NtripSession>();
}

}
