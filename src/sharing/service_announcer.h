#pragma once

// Announcing the shared streams on the boat's network by multicast DNS
// (DNS-SD), so that chart plotters and phone apps list them without an
// address typed in. The platform implements it (the desktop's Avahi daemon
// on the system bus, on Linux). Where no responder runs nothing is
// announced and nothing fails; a responder that refuses the name is a
// failure the page shows, and no output stops for it.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "result.h"

namespace sharing {

using app::json;

inline constexpr std::string_view NMEA_SERVICE_TYPE = "_nmea-0183._tcp";
inline constexpr std::string_view SIGNALK_SERVICE_TYPE = "_signalk-tcp._tcp";
inline constexpr std::string_view ANNOUNCED_NAME = "Corvel Stelo";

// The failure when the responder will not take the name; its reason follows.
inline constexpr std::string_view NAME_REFUSED = "Nom refusé par Avahi : ";
inline constexpr std::string_view NAME_TAKEN = "nom déjà pris sur le réseau";

struct AnnouncedService {
    std::string type; // "_nmea-0183._tcp"
    std::uint16_t port = 0;
    std::vector<std::string> txt; // "key=value" records

    bool operator==(AnnouncedService const&) const = default;
};

class ServiceAnnouncer {
public:
    virtual ~ServiceAnnouncer() = default;

    // Announces exactly `services` under `name`, replacing what was
    // announced before; none withdraws everything. When another machine
    // holds the name, the responder's next one ("Corvel Stelo #2") is
    // taken. Returns at once; the outcome shows in state(). Any thread.
    virtual void announce(std::string name, std::vector<AnnouncedService> services) = 0;

    // {"available": the responder runs, "announced": every service is
    //  registered, "name": the name in use or null,
    //  "services": [{"type", "port"}], "failure": text or null}
    virtual json state() const = 0;

    // Called, from the announcer's own thread, each time state() changes.
    // Set once, before the first announce.
    virtual void on_change(std::function<void()> changed) = 0;
};

// The system's responder; a new connection to it each call.
std::unique_ptr<ServiceAnnouncer> make_service_announcer();

}
