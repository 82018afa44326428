/*
 * Sets up the shared session objects in the registry, linking corrections to the serial port.
 */
#include "sessions.h"

#include "commands_report.h"

#include "ntrip_session.h"
#include "serial_injection.h"
#include "sharing_hub.h"

namespace app {

void register_sessions(StateRegistry& registry)
{
    registry.manage<SerialSession>();
    ntrip::NtripSession corrections;
    // Looks up the serial session, so it must already be registered.
    corrections.injection = serial_injection(registry.state<SerialSession>());
    registry.manage<ntrip::NtripSession>(std::move(corrections));
    registry.manage<sharing::SharingService>();
    registry.manage<report::CommissioningNote>();
}

}
