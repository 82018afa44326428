#pragma once

// The simulated antenna as one single-threaded event loop: the pseudo-
// terminal, the control socket, the output epochs and magnetometer samples,
// and the clean stop on SIGINT/SIGTERM.

#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "antenna.h"
#include "boat_model.h"
#include "control.h"
#include "magnetometer.h"
#include "nmea_stream.h"
#include "pty_link.h"
#include <cstdio>

#include "recorder.h"
#include "replay.h"

namespace sim {

struct SimOptions {
    std::optional<std::string> link;
    std::optional<std::string> control;
    std::optional<std::string> replay;
    // Every byte written to the host is also appended here.
    std::optional<std::string> capture;
    // Every line written to the host is also written here with the time its
    // last byte went out (milliseconds since the epoch, a tab, the line), so
    // a benchmark can tell how long each value took to reach the screen.
    std::optional<std::string> trace;
    // A recording folder is made under this folder, in the application's
    // layout, of what was sent and received: the application lists it
    // among its recordings and replays it.
    std::optional<std::string> record;
    int rate_hz = 5;
    bool burst = false;
    int mag_rate_hz = 25;
    // Bits per second of the simulated line (ten bits a byte); 0 writes as
    // fast as the host reads.
    std::uint32_t baud = 0;
    std::uint32_t seed = 1;
    bool quiet = false;
    BoatOptions boat;
    SkyOptions sky;
    MagTruth mag;
    MagMotion mag_motion = MagMotion::Boat;
    RtkOptions rtk;
};

class Simulator {
public:
    explicit Simulator(SimOptions options);
    ~Simulator();

    // Runs until quit or a signal. The return value is the exit status.
    int run();

private:
    using Clock = std::chrono::steady_clock;

    double now() const;
    void log(std::string const& text) const;
    app::Status open_link();
    app::Status start_recording();
    void drop_link(std::optional<double> restore_after);
    void update_peer();
    void read_input();
    void handle_received_line(std::string_view line);
    void enqueue_reply(std::string_view line);
    void enqueue_stream(std::string const& sentence);
    void flush_output();
    void trace_written(std::string_view bytes);
    void run_epoch(double t);
    void run_mag_sample(double t);
    std::string control(std::string const& line);
    app::json status() const;

    SimOptions m_options;
    Clock::time_point m_start;
    PtyLink m_pty;
    ControlServer m_control;
    BoatModel m_boat;
    NmeaStream m_stream;
    Magnetometer m_mag;
    Antenna m_antenna;
    std::optional<Replay> m_replay;

    int m_signal_fd = -1;
    int m_capture_fd = -1;
    std::FILE* m_trace = nullptr;
    std::string m_trace_line;
    std::shared_ptr<app::Recorder> m_recorder;
    bool m_quit = false;
    bool m_peer = false;
    std::uint64_t m_connections = 0;
    std::optional<double> m_restore_at;

    std::string m_input;
    std::string m_output;
    double m_tokens = 0;
    double m_tokens_at = 0;

    double m_next_epoch = 0;
    double m_next_mag = 0;
    long m_last_full_second = -1;

    std::uint64_t m_lines_queued = 0;
    std::uint64_t m_bytes_written = 0;
    std::uint64_t m_bytes_discarded = 0;
    std::uint64_t m_bytes_received = 0;
    std::uint64_t m_input_overflows = 0;
    std::uint64_t m_epochs = 0;

    bool m_mag_was_on = false;
    std::uint64_t m_mag_samples = 0;
    std::array<long, 3> m_mag_min {};
    std::array<long, 3> m_mag_max {};
};

}
