/*
 * Holds the stream's state, counters and traffic text as plain payloads, each with a to_json
 * overload for its JSON form and an emit function that sends it through the app handle.
 */
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "app_handle.h"

namespace ntrip {

struct NtripStatePayload {
    std::string state;
    std::optional<std::string> message;
};

struct NtripStatsPayload {
    std::uint64_t correctionsBytes { 0 };
    std::uint64_t forwardedBytes { 0 };
    std::uint64_t ggaSentCount { 0 };
    // An absent age becomes null in the JSON, which keeps it apart from a true age of 0.
    std::optional<std::uint64_t> lastCorrectionAgeMs;
    std::uint64_t crcErrors { 0 };
    // Since the last frame the antenna took; absent before the first.
    std::optional<std::uint64_t> lastInjectionAgeMs;
};

struct NtripTrafficPayload {
    std::string direction;
    std::string text;
};

void to_json(app::json& out, NtripStatePayload const& payload);
void to_json(app::json& out, NtripStatsPayload const& payload);
void to_json(app::json& out, NtripTrafficPayload const& payload);

void emit_state(app::AppHandle const& app, std::string state, std::string message);
void emit_stats(app::AppHandle const& app, NtripStatsPayload const& stats);
void emit_traffic(app::AppHandle const& app, std::string direction, std::string text);

}
