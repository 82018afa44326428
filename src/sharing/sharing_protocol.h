#pragma once

// Sharing the antenna with other programs (src/sharing, library
// stelo_sharing): the sentences received from the antenna go on to chart
// plotters, gpsd, phone apps and the like over a TCP server, a UDP
// broadcast and a virtual serial port, at the link's own pace whatever the
// page is doing. The layer knows only the core; the sockets and the
// pseudo-terminal are the platform's (sharing_transport.h).
//
// What the page sees, as the bridge carries it:
//
// Commands
//   sharing_status {}                      -> SharingState
//   sharing_set    { settings: Settings }  -> SharingState
//     `settings` may hold only the members that change; sub-objects merge
//     member by member. The whole result is applied at once and kept for
//     the next start. A setting of the wrong type fails the command with
//     "Réglage de partage invalide : <member>" and changes nothing. An
//     output that cannot start is not a failure of the command: its
//     `failure` text in the state says why, and the rest runs.
//
// Event
//   "sharing-state" SharingState: on every change (settings, an output
//   starting or failing, a client coming or going, a replay starting or
//   ending) and about once a second while any client is connected, so the
//   counters move.
//
// Settings (every member optional in sharing_set; defaults shown)
//   {
//     "network": false,         // "Share on the boat's network": listen on
//                               // every interface (IPv4 and IPv6), not only
//                               // on loopback; applies to every server
//     "shareReplayed": false,   // share a replay too (else paused during one)
//     "sentences": ["GGA","RMC","VTG","GSA","GSV","GST","ZDA",
//                   "HDT","HDG","HDM","ROT","XDR"],
//                               // sentence types shared, by their last three
//                               // letters; "XDR" also brings the attitude of
//                               // the antenna's PFEC,GPatt / PFEC,GPhve as XDR
//     "rateLimitsMs": { "GSV": 1000 },
//                               // at least this long between two of a type
//                               // (a GSV or GSA group goes whole)
//     "olderInstruments": false,// "1 Hz for older instruments": every type at
//                               // most once a second
//     "talkerGp": false,        // rewrite every talker to GP (checksum redone)
//     "tcp":    { "enabled": true,  "port": 10110 },
//     "udp":    { "enabled": false, "interface": "", "port": 10110 },
//                               // interface "" is 255.255.255.255, else the
//                               // broadcast address of the named interface;
//                               // port 10110 or 2000
//     "serial": { "enabled": false },
//     "signalk": { "enabled": true, "port": 8375,
//                  "udp": { "enabled": false, "interface": "", "port": 8375 } }
//                               // Signal K deltas, one JSON object a line,
//                               // on a TCP server of their own (same
//                               // fallback and network switch as "tcp") and,
//                               // when asked, one delta a UDP datagram to the
//                               // broadcast address (any port)
//   }
//   Further outputs add a sub-object of their own under their name (with
//   at least "enabled"), in the settings and in the state alike.
//
// SharingState
//   {
//     "settings": Settings,     // complete, as applied
//     "replaying": false,       // the link is a replay
//     "paused": false,          // replaying and not shareReplayed: nothing goes out
//     "sentencesShared": 0,     // sentences that passed the selection
//     "addresses": [ { "interface": "wlan0", "address": "192.168.1.20" } ],
//                               // this machine's addresses on the network,
//                               // to type into the other program (listed
//                               // whatever `network` says; the servers use
//                               // them only when it is on)
//     "interfaces": [ { "name": "wlan0", "broadcast": "192.168.1.255" } ],
//                               // the interfaces a UDP broadcast can use
//     "tcp": {
//       "enabled": true, "active": true,
//       "port": 10110,          // the port listened on (null when none)
//       "fallback": false,      // the chosen port was taken; `port` is the next free
//       "listening": [ { "address": "127.0.0.1", "port": 10110 } ],
//       "clients": [ { "address": "127.0.0.1", "port": 50312,
//                      "bytesSent": 0, "backlogBytes": 0, "connectedMs": 0 } ],
//                               // backlogBytes: sent to it but not yet taken
//       "sentencesSent": 0, "bytesSent": 0,
//       "clientsDropped": 0,    // dropped for reading too slowly
//       "failure": null         // the last failure text, French, or null
//     },
//     "udp": {
//       "enabled": false, "active": false,
//       "destination": null,    // { "address": "255.255.255.255", "port": 10110 }
//       "datagramsSent": 0, "sentencesSent": 0, "bytesSent": 0, "failure": null
//     },
//     "serial": {
//       "enabled": false, "active": false,
//       "path": "$XDG_RUNTIME_DIR/corvel-stelo/nmea" (expanded, null when none),
//       "device": "/dev/pts/N" or null,
//       "sentencesSent": 0, "bytesSent": 0, "failure": null
//     },
//     "signalk": { ...the members of "tcp" (sentencesSent counts deltas),
//                  "udp": { ...the members of "udp" } },
//     "discovery": {            // mDNS announcements (service_announcer.h),
//                               // made only while "network" is on
//       "available": false,     // an Avahi daemon runs
//       "announced": false, "name": null,
//       "services": [ { "type": "_nmea-0183._tcp", "port": 10110 } ],
//       "failure": null         // "Nom refusé par Avahi : <reason>"
//     }
//   }
//
// Failure texts are French sentences like the host's others, and none of
// them touches the link: "Port 10110 occupé et aucun port libre de 10111 à
// 10130", "Adresse indisponible : <reason>", "Interface réseau introuvable :
// <name>", "Port série virtuel indisponible : <reason>".

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "result.h"

namespace sharing {

using app::json;

inline constexpr std::uint16_t NMEA_TCP_PORT = 10110;
// A busy port is followed by the next free one among this many above it.
inline constexpr std::uint16_t PORT_FALLBACK_SPAN = 20;
inline constexpr std::size_t MAX_TCP_CLIENTS = 32;
// A client that leaves this much unread is dropped.
inline constexpr std::size_t MAX_CLIENT_BACKLOG_BYTES = 256 * 1024;
// The largest UDP payload that crosses an Ethernet hop unfragmented.
inline constexpr std::size_t MAX_DATAGRAM_BYTES = 1472;
inline constexpr std::uint16_t UDP_PORTS[] = { 10110, 2000 };
// Signal K's own port for its TCP stream.
inline constexpr std::uint16_t SIGNALK_TCP_PORT = 8375;

struct TcpSettings {
    bool enabled = true;
    std::uint16_t port = NMEA_TCP_PORT;
};

struct UdpSettings {
    bool enabled = false;
    std::string interface_name; // empty: 255.255.255.255
    std::uint16_t port = NMEA_TCP_PORT;
};

struct SerialSettings {
    bool enabled = false;
};

struct SignalKSettings {
    bool enabled = true;
    std::uint16_t port = SIGNALK_TCP_PORT;
    UdpSettings udp { false, "", SIGNALK_TCP_PORT };
};

struct SharingSettings {
    bool network = false;
    bool share_replayed = false;
    std::vector<std::string> sentences { "GGA", "RMC", "VTG", "GSA", "GSV", "GST", "ZDA", "HDT", "HDG", "HDM", "ROT",
        "XDR" };
    std::map<std::string, std::uint32_t> rate_limits_ms { { "GSV", 1000 } };
    bool older_instruments = false;
    bool talker_gp = false;
    TcpSettings tcp;
    UdpSettings udp;
    SerialSettings serial;
    SignalKSettings signalk;
    // Members this build does not know (another output's sub-object) are
    // kept as they came and written back, so they survive a round trip.
    json extra = json::object();
};

json to_json(SharingSettings const& settings);

// `base` with the members present in `change` replaced; fails with the
// first member of the wrong type, naming it.
app::Result<SharingSettings> merge_settings(SharingSettings const& base, json const& change);

inline constexpr std::string_view INVALID_SETTING = "Réglage de partage invalide : ";

}
