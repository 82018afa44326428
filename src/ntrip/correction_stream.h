#pragma once

// The NTRIP correction client (src/ntrip, library stelo_ntrip), above the
// core: caster settings, the caster connection and its replies, the table
// of sources, RTCM framing and the correction stream below, which writes
// injection lines to whatever InjectionSink the program gave its session.
// The network itself is reached through tcp_socket.h and tls_client.h,
// which the platform library implements.

#include <chrono>

#include "app_handle.h"
#include "injection_sink.h"
#include "ntrip_session.h"
#include "ntrip_settings.h"
#include "tcp_socket.h"

namespace ntrip {

// The stream's clocks. The defaults are the product's; tests shorten them
// to watch periodic behaviour without waiting for it.
struct StreamTimings {
    std::chrono::milliseconds receive_timeout { 30000 }; // once streaming
    std::chrono::milliseconds stats_period { 1000 };
    std::chrono::milliseconds gga_period { 10000 };
    std::chrono::milliseconds frame_pause { 12 };
    // A GGA upload that finds no room this long ends the stream.
    std::chrono::milliseconds send_timeout { SEND_TIMEOUT };
};

constexpr std::uint64_t TRAFFIC_REPORT_BYTES = 4096;
constexpr std::size_t RECEIVE_BUFFER_SIZE = 4096;

// Replaces any running stream by one for `settings` (already normalised
// and validated): installs a new stop flag, announces "connecting" and
// starts the worker, which writes to the session's injection sink. Does not
// wait for the network.
app::Status start_correction_stream(
    app::AppHandle const& app, NtripSettings const& settings, StreamTimings timings = {});

// Raises the current stream's flag and announces "stopped"; with no flag,
// does nothing.
app::Status stop_correction_stream(app::AppHandle const& app);

app::Status set_latest_gga(app::AppHandle const& app, std::optional<std::string> line);

// Body of the stream worker thread.
void runCorrectionStream(NtripSettings settings, StopFlag stop, GgaSlot latestGga,
    std::shared_ptr<InjectionSink> injection, app::AppHandle app, StreamTimings timings);

}
