/*
 * Turns the stream's reports into JSON and passes them to the app under fixed event names. Each
 * emit function builds or takes a payload, and the to_json overload for that type sets the member
 * names. No state is kept between calls.
 */
#include "ntrip_events.h"

namespace ntrip {

void to_json(app::json& out, NtripStatePayload const& payload)
{
    // An absent message is written as null, so the member is present either way.
    out = app::json { { "state", payload.state },
        { "message", payload.message ? app::json(*payload.message) : app::json(nullptr) } };
}

void to_json(app::json& out, NtripStatsPayload const& payload)
{
    out = app::json { { "correctionsBytes", payload.correctionsBytes }, { "forwardedBytes", payload.forwardedBytes },
        { "ggaSentCount", payload.ggaSentCount },
        { "lastCorrectionAgeMs",
            payload.lastCorrectionAgeMs ? app::json(*payload.lastCorrectionAgeMs) : app::json(nullptr) },
        { "crcErrors", payload.crcErrors },
        { "lastInjectionAgeMs",
            payload.lastInjectionAgeMs ? app::json(*payload.lastInjectionAgeMs) : app::json(nullptr) } };
}

void to_json(app::json& out, NtripTrafficPayload const& payload)
{
    out = app::json { { "direction", payload.direction }, { "text", payload.text } };
}

void emit_state(app::AppHandle const& app, std::string state, std::string message)
{
    // The message arrives as a plain string, so an empty one goes out as "" and not as null.
    app.emit("ntrip-state", NtripStatePayload { std::move(state), std::move(message) });
}

void emit_stats(app::AppHandle const& app, NtripStatsPayload const& stats) { app.emit("ntrip-stats", stats); }

void emit_traffic(app::AppHandle const& app, std::string direction, std::string text)
{
    app.emit("ntrip-traffic", NtripTrafficPayload { std::move(direction), std::move(text) });
}

}
