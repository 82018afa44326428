/*
 * Plays a GNSS antenna on a pseudo-terminal: one poll loop in run() serves signals, control
 * commands, host input and the timed output. Host bytes are cut into lines and handed to
 * m_antenna, whose replies join epoch sentences, replay lines and magnetometer samples in the
 * single buffer m_output, which flush_output() drains to the master. m_peer, refreshed by
 * update_peer(), gates that path: with no host nothing is queued, and both buffers are emptied
 * whenever a host arrives or leaves. Schedules such as m_next_epoch, m_next_mag and m_restore_at
 * are absolute times on the now() scale, so control commands steer the loop just by changing them.
 * A dropped link can come back on a new device while the rest of the state lives on.
 */
#include "simulator.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/signalfd.h>
#include <system_error>
#include <unistd.h>

#include "nmea_writer.h"

namespace sim {

namespace {

// A host that stops reading may leave this much stream waiting; beyond it
// new sentences are discarded (a real UART would lose them just the same).
// Replies to commands are always kept.
constexpr std::size_t OUTPUT_LIMIT = 512 * 1024;
// The antenna's receive buffer: a longer line without a break is dropped.
constexpr std::size_t INPUT_LINE_LIMIT = 8192;
// While nobody has the device open, look for a host this often.
constexpr int PEER_CHECK_MS = 50;
// At 1 Hz the loop therefore still comes round about five times between epochs, even when nothing
// else wakes it.
constexpr int LONGEST_WAIT_MS = 200;
constexpr std::size_t STATUS_LAST_LINES = 20;
constexpr std::size_t STATUS_LINE_CHARS = 160;

// Accepts the text only if all of it is one finite number: "2.5" gives 2.5, while "", "2.5s" and
// "2.5 " give nothing. from_chars also parses "inf" and "nan", so isfinite has to turn those away
// before callers do range checks or casts.
std::optional<double> number(std::string_view text)
{
    double value = 0;
    auto const [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || ec != std::errc() || end != text.data() + text.size() || !std::isfinite(value))
        return std::nullopt;
    return value;
}

// Splits off the first word and skips the spaces around it; the remainder is kept as typed,
// including inner and trailing spaces. "  send  A B" gives "send" and "A B", and a blank line
// gives two empty strings, which control() answers as an unknown command.
std::pair<std::string, std::string> split_word(std::string const& line)
{
    auto const start = line.find_first_not_of(' ');
    if (start == std::string::npos)
        return {};
    auto const end = line.find(' ', start);
    if (end == std::string::npos)
        return { line.substr(start), "" };
    auto const rest = line.find_first_not_of(' ', end);
    return { line.substr(start, end - start), rest == std::string::npos ? "" : line.substr(rest) };
}

// "Interrupt", "Terminated": strsignal's English words, without the
// buffer it shares between threads.
std::string signal_name(int signo)
{
    char const* description = ::sigdescr_np(signo);
    return description ? description : "signal " + std::to_string(signo);
}

app::json three(std::array<long, 3> const& a) { return app::json::array({ a[0], a[1], a[2] }); }

}

// The parameter is moved from at once, so the later initializers read m_options instead. Members
// are built in declaration order, whatever the order here, so m_options must be declared before
// its readers and m_boat before m_stream. The one seed is offset by 1 and 2 to give the stream and
// the magnetometer seeds of their own.
Simulator::Simulator(SimOptions options)
    : m_options(std::move(options))
    , m_start(Clock::now())
    , m_boat(m_options.boat)
    , m_stream(m_boat, SkyModel(m_options.seed, m_options.burst, m_options.sky), m_options.seed + 1)
    , m_mag(m_options.mag, m_options.mag_motion, m_options.seed + 2)
    , m_antenna(m_options.rtk)
{
    // A capture or trace file that cannot be opened is reported but does not stop the simulator:
    // the descriptor stays negative or the pointer null, and flush_output() tests for that before
    // it writes.
    if (m_options.capture) {
        m_capture_fd = ::open(m_options.capture->c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (m_capture_fd < 0)
            std::fprintf(stderr, "stelo-sim: %s: %s\n", m_options.capture->c_str(),
                std::system_category().message(errno).c_str());
    }
    if (m_options.trace) {
        m_trace = std::fopen(m_options.trace->c_str(), "we");
        if (!m_trace)
            std::fprintf(
                stderr, "stelo-sim: %s: %s\n", m_options.trace->c_str(), std::system_category().message(errno).c_str());
    }
}

// Also cleans up after the early error returns of run(). After a normal return the link is already
// closed, which PtyLink::close() tolerates: its descriptor is then -1 and its device name empty,
// so a second call closes nothing.
Simulator::~Simulator()
{
    if (m_recorder)
        m_recorder->stop();
    m_control.close();
    m_pty.close();
    if (m_signal_fd >= 0)
        ::close(m_signal_fd);
    if (m_capture_fd >= 0)
        ::close(m_capture_fd);
    if (m_trace)
        std::fclose(m_trace);
}

// Needs the link open when no link path is configured, because the recording is then labelled with
// the device name. m_recorder is set only after the recorder confirms its start, which may block
// for up to ten seconds, so a failed start leaves it null and the read and write paths skip
// recording.
app::Status Simulator::start_recording()
{
    // No events to deliver: the recording's state is only in its files.
    app::AppHandle const no_events(nullptr, nullptr);
    app::RecordingLimits limits;
    limits.min_free_bytes = 0;
    auto recorder = app::Recorder::start(no_events, *m_options.record,
        { m_options.link ? *m_options.link : m_pty.device(), m_options.baud, "stelo-sim" }, limits);
    if (!recorder)
        return std::unexpected(recorder.error());
    if (auto made = (*recorder)->wait_started(std::chrono::seconds(10)); !made)
        return std::unexpected(made.error());
    m_recorder = std::move(*recorder);
    log("recording to " + m_recorder->folder());
    return {};
}

// Seconds since construction. The schedules, the correction timing and the boat's motion all use
// this scale, so values from it can be compared directly.
double Simulator::now() const { return std::chrono::duration<double>(Clock::now() - m_start).count(); }

// Quiet mode silences only what goes through here; the start-up errors in run() are printed
// directly and still appear.
void Simulator::log(std::string const& text) const
{
    if (!m_options.quiet)
        std::fprintf(stderr, "stelo-sim: %s\n", text.c_str());
}

app::Status Simulator::open_link()
{
    if (auto opened = m_pty.open(m_options.link); !opened)
        return opened;
    // Nobody can have the new device open yet, so update_peer() will see the first host as a
    // change and count it. Clearing the restore time stops a manual "restore" from being followed
    // by a scheduled one.
    m_peer = false;
    m_restore_at.reset();
    // The device path on its own line: scripts read it from standard output.
    std::printf("%s\n", m_pty.device().c_str());
    // Standard output is fully buffered when it is a pipe, so without the flush a waiting script
    // would not get the path while the simulator runs.
    std::fflush(stdout);
    log("antenna on " + m_pty.device() + (m_options.link ? " (link " + *m_options.link + ")" : ""));
    // The recorder outlives a dropped link, so a reopened link carries on with the same recording.
    if (m_options.record && !m_recorder)
        return start_recording();
    return {};
}

// Without a delay the link stays down until a "restore" command. With one, the main loop reopens
// it once that time has passed; a delay of 0 is due in the same pass. Any restore scheduled
// earlier is cancelled either way.
void Simulator::drop_link(std::optional<double> restore_after)
{
    if (m_pty.is_open())
        log("link dropped");
    m_pty.close();
    m_peer = false;
    m_input.clear();
    m_output.clear();
    m_restore_at.reset();
    if (restore_after)
        m_restore_at = now() + *restore_after;
}

// Acts only on a change of state, so it is cheap to call on each pass of the loop.
void Simulator::update_peer()
{
    bool const present = m_pty.peer_present();
    if (present == m_peer)
        return;
    // This has to run while m_peer is still true, so that the last lines are handled as coming
    // from a connected host. Replies they cause are queued and then thrown away by the clear
    // below, along with any unfinished line.
    if (!present)
        read_input(); // what the host wrote just before it closed
    m_peer = present;
    m_input.clear();
    m_output.clear();
    if (present) {
        ++m_connections;
        // The pacing credit starts from nothing at this moment; otherwise the time spent without a
        // host would count as time in which bytes could have been sent.
        m_tokens = 0;
        m_tokens_at = now();
        // Each host starts with a fresh epoch, and a replay from the top of
        // its capture, so what it reads first does not depend on timing.
        m_next_epoch = now();
        if (m_replay)
            m_replay->rewind();
        log("host opened the device");
    } else {
        m_pty.discard_unread();
        log("host closed the device");
    }
}

// Reads until the non-blocking master has no more, handling each line as soon as its end is seen.
// An unfinished line stays in m_input for the next call.
void Simulator::read_input()
{
    char buffer[4096];
    for (;;) {
        ssize_t const n = ::read(m_pty.master(), buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return; // EAGAIN: all read; EIO: the host is gone
        m_bytes_received += static_cast<std::size_t>(n);
        // The raw bytes are recorded before they are cut into lines, so line breaks and overlong
        // input are in the recording too.
        if (m_recorder)
            m_recorder->append(app::RecordedStream::Sent,
                { reinterpret_cast<std::uint8_t const*>(buffer), static_cast<std::size_t>(n) });
        for (ssize_t i = 0; i < n; ++i) {
            char const c = buffer[i];
            // Either character ends a line. With CR LF the LF finds the buffer empty, so the pair
            // does not produce a second, empty line.
            if (c == '\r' || c == '\n') {
                if (!m_input.empty())
                    handle_received_line(m_input);
                m_input.clear();
            } else if (m_input.size() < INPUT_LINE_LIMIT) {
                m_input += c;
            } else {
                // The byte that finds the buffer full is lost with the buffer's contents, and the
                // two together count as one overflow.
                ++m_input_overflows;
                m_input.clear();
            }
        }
    }
}

void Simulator::handle_received_line(std::string_view line)
{
    double const t = now();
    // Taken before the line is handled, so it describes the antenna's state ahead of any change
    // the line makes.
    AntennaSnapshot const snapshot { m_antenna.rtcm().fix_quality(t), m_stream.satellites_used(), m_peer };
    for (auto const& reply : m_antenna.handle_line(line, t, snapshot))
        enqueue_reply(reply);
    bool const mag_on = m_antenna.mag_raw();
    // A line may have just switched raw magnetometer output on. Only that off-to-on step restarts
    // the statistics and makes the first sample due at once; repeating the command while it is on
    // leaves them running.
    if (mag_on && !m_mag_was_on) {
        m_mag_samples = 0;
        m_mag_min.fill(0);
        m_mag_max.fill(0);
        m_next_mag = t;
    }
    m_mag_was_on = mag_on;
}

// For lines without an ending, which is added here. enqueue_stream() takes sentences that already
// carry their CR LF.
void Simulator::enqueue_reply(std::string_view line)
{
    if (!m_peer)
        return;
    m_output += line;
    m_output += "\r\n";
    ++m_lines_queued;
}

void Simulator::enqueue_stream(std::string const& sentence)
{
    if (!m_peer)
        return;
    // Tested before appending, so sentences are dropped whole and never cut. The buffer can pass
    // the limit by one sentence, and by replies, which are not tested.
    if (m_output.size() > OUTPUT_LIMIT) {
        m_bytes_discarded += sentence.size();
        return;
    }
    m_output += sentence;
    ++m_lines_queued;
}

// Sends as much as pacing and the kernel's buffer allow, then copies exactly the accepted bytes to
// the capture, trace and recording. The rest stays at the front of m_output for the next pass.
void Simulator::flush_output()
{
    if (!m_peer || m_output.empty())
        return;
    std::size_t allowed = m_output.size();
    if (m_options.baud > 0) {
        // Pace the bytes as the serial line would: ten bits each.
        double const t = now();
        double const per_second = m_options.baud / 10.0;
        // Credit in bytes grows with time and is capped at 20 ms of line time, but at least 64
        // bytes, so a pause cannot turn into a large burst. At 115200 baud that is 11520 bytes a
        // second and a cap of 230.4; at 4800 baud, 20 ms is only 9.6 bytes, so the 64 applies.
        m_tokens = std::min(m_tokens + (t - m_tokens_at) * per_second, std::max(per_second * 0.02, 64.0));
        m_tokens_at = t;
        allowed = std::min(allowed, static_cast<std::size_t>(m_tokens));
    }
    std::size_t done = 0;
    while (done < allowed) {
        ssize_t const n = ::write(m_pty.master(), m_output.data() + done, allowed - done);
        if (n < 0 && errno == EINTR)
            continue;
        // A full kernel buffer ends up here as well (EAGAIN), as does a host that has gone.
        if (n <= 0)
            break;
        done += static_cast<std::size_t>(n);
    }
    for (std::size_t kept = 0; m_capture_fd >= 0 && kept < done;) {
        ssize_t const n = ::write(m_capture_fd, m_output.data() + kept, done - kept);
        if (n < 0 && errno == EINTR)
            continue;
        // A failing capture file ends the copy of this batch but does not hold up the stream.
        if (n <= 0)
            break;
        kept += static_cast<std::size_t>(n);
    }
    if (m_trace && done > 0)
        trace_written(std::string_view(m_output).substr(0, done));
    if (m_recorder && done > 0)
        m_recorder->append(
            app::RecordedStream::Antenna, { reinterpret_cast<std::uint8_t const*>(m_output.data()), done });
    // The trace and the recorder read from the front of m_output, so the erase must come after
    // them.
    m_output.erase(0, done);
    m_bytes_written += done;
    // Only bytes really written are charged. The fraction cut off by the cast above also stays as
    // credit: from 57.6, 57 bytes go out and 0.6 carries over.
    if (m_options.baud > 0)
        m_tokens -= static_cast<double>(done);
}

// Writes one row per finished line: milliseconds since the epoch, a tab, then the text. Writes can
// end in the middle of a sentence, so the beginning waits in m_trace_line and the row gets the
// time at which its LF went out. Lines finished in one call share a time.
void Simulator::trace_written(std::string_view bytes)
{
    auto const sent_ms = std::chrono::duration<double, std::milli>(std::chrono::system_clock::now().time_since_epoch());
    for (char c : bytes) {
        if (c == '\n') {
            std::fprintf(m_trace, "%.1f\t%s\n", sent_ms.count(), m_trace_line.c_str());
            m_trace_line.clear();
        } else if (c != '\r') {
            m_trace_line += c;
        }
    }
    std::fflush(m_trace);
}

void Simulator::run_epoch(double t)
{
    ++m_epochs;
    // A replay does not move on while nobody listens, though the epoch is still counted.
    if (m_replay) {
        if (!m_peer)
            return;
        for (auto const& line : m_replay->next())
            enqueue_stream(line);
        return;
    }
    // The boat keeps moving without a host, so the next one finds it where the elapsed time puts
    // it.
    if (!m_peer) {
        m_boat.advance_to(t);
        return;
    }
    EpochInput in;
    in.t = t;
    in.utc = std::chrono::system_clock::now();
    in.fix_quality = m_antenna.rtcm().fix_quality(t);
    in.correction_age_s = m_antenna.rtcm().correction_age(t);
    in.station_id = m_antenna.rtcm().counters().station_id;
    long const second = static_cast<long>(t);
    // Without burst only the first epoch in each whole second is full: at 5 Hz, t = 3.0 is full,
    // 3.2 to 3.8 are not, and 4.0 is full again. With burst each epoch is full.
    in.full = m_options.burst || second != m_last_full_second;
    if (in.full)
        m_last_full_second = second;
    in.smooth_attitude = m_antenna.config().attitude_filter == "smooth";
    for (auto const& sentence : m_stream.epoch(in))
        enqueue_stream(sentence);
}

void Simulator::run_mag_sample(double t)
{
    // The sample is taken even with no host; just the statistics and the sentence are skipped, so
    // the observed range covers only samples produced while a host was connected.
    auto const counts = m_mag.sample(m_boat.attitude_at(t), t, m_boat.options().turn_period_s);
    if (!m_peer)
        return;
    for (int k = 0; k < 3; ++k) {
        // The first sample replaces the zeros set at switch-on. Otherwise an axis whose counts are
        // all positive would report a minimum of 0.
        m_mag_min[k] = m_mag_samples == 0 ? counts[k] : std::min(m_mag_min[k], counts[k]);
        m_mag_max[k] = m_mag_samples == 0 ? counts[k] : std::max(m_mag_max[k], counts[k]);
    }
    ++m_mag_samples;
    enqueue_stream(pmmcr_sentence(counts));
}

int Simulator::run()
{
    // These signals must be blocked to arrive through the descriptor; their default action would
    // end the process before the link is removed. Threads inherit the mask when created, so this
    // comes before open_link(), which may start the recorder.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGHUP);
    ::pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    // A write to a connection whose reader has left then fails with an error instead of killing
    // the process.
    std::signal(SIGPIPE, SIG_IGN);
    m_signal_fd = ::signalfd(-1, &signals, SFD_NONBLOCK | SFD_CLOEXEC);
    if (m_signal_fd < 0) {
        std::fprintf(stderr, "stelo-sim: signalfd: %s\n", std::system_category().message(errno).c_str());
        return 1;
    }
    if (m_options.replay) {
        auto loaded = Replay::load(*m_options.replay);
        if (!loaded) {
            std::fprintf(stderr, "stelo-sim: %s\n", loaded.error().c_str());
            return 1;
        }
        m_replay = std::move(*loaded);
    }
    // Control is listening before open_link() prints the device path, so a script that has read
    // the path can send commands straight away.
    if (m_options.control) {
        if (auto listening = m_control.listen(*m_options.control); !listening) {
            std::fprintf(stderr, "stelo-sim: %s\n", listening.error().c_str());
            return 1;
        }
    }
    if (auto opened = open_link(); !opened) {
        std::fprintf(stderr, "stelo-sim: %s\n", opened.error().c_str());
        return 1;
    }

    std::vector<pollfd> fds;
    while (!m_quit) {
        double t = now();
        if (m_pty.is_open())
            update_peer();
        double wake = m_next_epoch;
        if (m_antenna.mag_raw())
            wake = std::min(wake, m_next_mag);
        if (m_restore_at)
            wake = std::min(wake, *m_restore_at);
        // Waits until the nearest due time: a wake-up 37.4 ms ahead gives 37, one in the past
        // gives 0, and one a second away gives 200. The fraction is cut off, so the loop may come
        // round slightly early and then poll again without waiting.
        int timeout = static_cast<int>(std::clamp((wake - t) * 1000.0, 0.0, double(LONGEST_WAIT_MS)));
        if (m_pty.is_open() && !m_peer)
            timeout = std::min(timeout, PEER_CHECK_MS);
        // With pacing on, POLLOUT would report room at once while the credit is used up, and the
        // loop would spin. A 5 ms timer is used instead; at 115200 baud that earns about 58 bytes,
        // well below the credit cap.
        bool const paced_out = m_peer && !m_output.empty() && m_options.baud > 0;
        if (paced_out)
            timeout = std::min(timeout, 5);

        fds.clear();
        fds.push_back({ m_signal_fd, POLLIN, 0 });
        for (int fd : m_control.descriptors())
            fds.push_back({ fd, POLLIN, 0 });
        // Without a host the master reports POLLHUP continuously, whatever events are asked for,
        // so polling it would return at once each time. update_peer() watches for a host on the
        // shorter timeout instead.
        if (m_peer) {
            short events = POLLIN;
            if (!m_output.empty() && !paced_out)
                events |= POLLOUT;
            fds.push_back({ m_pty.master(), events, 0 });
        }
        // After an interrupted poll the entries still have revents of 0 from the rebuild above, so
        // the loop below passes over them.
        if (::poll(fds.data(), fds.size(), timeout) < 0 && errno != EINTR) {
            std::fprintf(stderr, "stelo-sim: poll: %s\n", std::system_category().message(errno).c_str());
            return 1;
        }

        for (auto const& p : fds) {
            if (!p.revents)
                continue;
            if (p.fd == m_signal_fd) {
                signalfd_siginfo info {};
                if (::read(m_signal_fd, &info, sizeof info) > 0)
                    log("stopping on " + signal_name(static_cast<int>(info.ssi_signo)));
                m_quit = true;
            } else if (m_peer && p.fd == m_pty.master()) {
                if (p.revents & (POLLIN | POLLHUP | POLLERR))
                    read_input();
            } else {
                m_control.service(p.fd, [this](std::string const& line) { return control(line); });
            }
        }
        if (m_quit)
            break;

        // Read again because poll may have slept and commands may have moved the schedules.
        t = now();
        if (m_restore_at && t >= *m_restore_at) {
            if (auto opened = open_link(); !opened) {
                log(opened.error());
                // A failed reopening is tried again a second later, for as long as it keeps
                // failing.
                m_restore_at = t + 1.0;
            }
        }
        // Runs at most one epoch per pass. At 10 Hz, if 20.0 was due and it is 20.35, the next due
        // time is 20.1, so the following passes do not wait and catch up. If it is already 22.0,
        // 20.1 is more than a second behind and the schedule restarts from 22.0.
        if (t >= m_next_epoch) {
            run_epoch(t);
            m_next_epoch += 1.0 / m_options.rate_hz;
            if (m_next_epoch < t - 1.0)
                m_next_epoch = t; // resume after a stall without a flood
        }
        if (m_antenna.mag_raw()) {
            // Unlike epochs, all overdue samples are made in this pass, each stamped with its due
            // time rather than the current one, which keeps their spacing even after a late
            // wake-up.
            while (t >= m_next_mag) {
                run_mag_sample(m_next_mag);
                m_next_mag += 1.0 / m_options.mag_rate_hz;
                if (m_next_mag < t - 1.0)
                    m_next_mag = t;
            }
        }
        flush_output();
    }
    m_control.close();
    m_pty.close();
    return 0;
}

// Runs one command and returns its reply, with failures starting with "error". It is called from
// inside the poll loop, so the changes it makes apply from the same pass.
std::string Simulator::control(std::string const& line)
{
    auto const [word, rest] = split_word(line);
    // Received lines may hold bytes that are not valid UTF-8. The default handler would throw on
    // them; this one puts a replacement character in their place.
    if (word == "status")
        return status().dump(-1, ' ', false, app::json::error_handler_t::replace);
    if (word == "received") {
        auto const& lines = m_antenna.received();
        std::size_t count = lines.size();
        if (!rest.empty()) {
            auto const n = number(rest);
            if (!n || *n < 0)
                return "error received takes a line count";
            // Asking for more lines than are kept gives all of them, and 0 gives an empty array.
            // The newest lines are chosen but listed oldest first.
            count = std::min(count, static_cast<std::size_t>(*n));
        }
        app::json out = app::json::array();
        for (auto it = lines.end() - static_cast<std::ptrdiff_t>(count); it != lines.end(); ++it)
            out.push_back(*it);
        return out.dump(-1, ' ', false, app::json::error_handler_t::replace);
    }
    if (word == "clear") {
        m_antenna.clear_record();
        // Resets traffic counters only; the connection and epoch counts and the magnetometer
        // statistics carry on.
        m_lines_queued = m_bytes_written = m_bytes_discarded = m_bytes_received = m_input_overflows = 0;
        return "ok";
    }
    if (word == "drop") {
        std::optional<double> after;
        if (!rest.empty()) {
            after = number(rest);
            if (!after || *after < 0 || *after > 3600)
                return "error drop takes seconds before the link returns (0 to 3600)";
        }
        drop_link(after);
        return "ok";
    }
    if (word == "restore") {
        if (m_pty.is_open())
            return "ok " + m_pty.device();
        if (auto opened = open_link(); !opened)
            return "error " + opened.error();
        return "ok " + m_pty.device();
    }
    if (word == "replay") {
        if (rest.empty())
            return "error replay takes a capture file, or off";
        if (rest == "off") {
            m_replay.reset();
            return "ok";
        }
        // Loaded before the current source is touched, so a bad file leaves the running replay or
        // simulation as it was.
        auto loaded = Replay::load(rest);
        if (!loaded)
            return "error " + loaded.error();
        m_replay = std::move(*loaded);
        m_next_epoch = now();
        return "ok " + std::to_string(m_replay->epoch_count()) + " epochs";
    }
    if (word == "rate") {
        auto const hz = number(rest);
        if (!hz || *hz < 1 || *hz > 20 || *hz != std::floor(*hz))
            return "error rate takes a whole number of hertz from 1 to 20";
        m_options.rate_hz = static_cast<int>(*hz);
        // Makes an epoch due now, so the new interval counts from the command and not from a time
        // set under the old rate.
        m_next_epoch = now();
        return "ok";
    }
    if (word == "burst") {
        if (rest != "on" && rest != "off")
            return "error burst takes on or off";
        m_options.burst = rest == "on";
        m_stream.set_sky(SkyModel(m_options.seed, m_options.burst, m_options.sky));
        return "ok";
    }
    if (word == "turn") {
        auto const seconds = number(rest);
        if (!seconds || *seconds < 0)
            return "error turn takes the seconds of a full turn (0 for a straight course)";
        m_boat.set_turn_period(*seconds, now());
        return "ok";
    }
    if (word == "rest") {
        if (rest != "on" && rest != "off")
            return "error rest takes on (moored, still) or off (under way)";
        m_boat.set_at_rest(rest == "on", now());
        return "ok";
    }
    if (word == "send") {
        // enqueue_reply() silently ignores a line when no host is connected, so the caller has to
        // be told here. The text goes out as typed plus CR LF, with no checksum added, and is not
        // subject to the stream's limit.
        if (!m_peer)
            return "error no host has the device open";
        enqueue_reply(rest);
        return "ok";
    }
    if (word == "quit") {
        m_quit = true;
        return "ok";
    }
    if (word == "help")
        return "commands: status, received [N], clear, drop [SECONDS], restore, replay FILE|off, rate HZ, "
               "burst on|off, turn SECONDS, rest on|off, send LINE, quit";
    return "error unknown command " + word;
}

app::json Simulator::status() const
{
    double const t = now();
    app::json out = m_antenna.status_json(t);
    out["pty"] = m_pty.is_open() ? app::json(m_pty.device()) : app::json(nullptr);
    out["link"] = m_options.link ? app::json(*m_options.link) : app::json(nullptr);
    out["linkUp"] = m_pty.is_open();
    out["hostConnected"] = m_peer;
    out["connections"] = m_connections;
    out["mode"] = m_replay ? "replay" : "sim";
    out["replayFile"] = m_replay ? app::json(m_replay->path()) : app::json(nullptr);
    out["rateHz"] = m_options.rate_hz;
    out["burst"] = m_options.burst;
    out["baud"] = m_options.baud;
    out["uptimeS"] = t;
    out["epochs"] = m_epochs;
    out["sent"]
        = { { "lines", m_lines_queued }, { "bytes", m_bytes_written }, { "discardedBytes", m_bytes_discarded } };
    out["bytesReceived"] = m_bytes_received;
    out["inputOverflows"] = m_input_overflows;

    app::json last = app::json::array();
    auto const& lines = m_antenna.received();
    std::size_t const first = lines.size() > STATUS_LAST_LINES ? lines.size() - STATUS_LAST_LINES : 0;
    // The cut is made by bytes and can split a multi-byte character; the replacing handler used
    // when control() dumps the status copes with that.
    for (std::size_t i = first; i < lines.size(); ++i)
        last.push_back(lines[i].size() > STATUS_LINE_CHARS ? lines[i].substr(0, STATUS_LINE_CHARS) + "…" : lines[i]);
    out["lastLines"] = last;

    auto const& truth = m_mag.truth();
    std::array<long, 3> offset_nt {};
    // A nanotesla is a thousandth of a microtesla, so the rounded figure can be reported as
    // milli-µT without further conversion.
    for (int k = 0; k < 3; ++k)
        offset_nt[k] = std::lround(truth.offset_counts[k] * NANOTESLA_PER_COUNT);
    // What a per-axis min/max fit should find: the same offset, and scales
    // that bring every axis to the mean radius (2D: the two horizontal axes).
    double const mean3 = (truth.scale[0] + truth.scale[1] + truth.scale[2]) / 3;
    double const mean2 = (truth.scale[0] + truth.scale[1]) / 2;
    // For true scales 1.2, 1.0 and 0.8 the 3D mean is 1.0, giving expected corrections of 0.833,
    // 1.0 and 1.25. The 2D mean is 1.1, giving 0.917 and 1.1, with the vertical axis left at 1.0.
    out["magTruth"] = { { "motion", m_mag.motion() == MagMotion::Boat ? "boat" : "tumble" },
        { "offsetCounts", three(truth.offset_counts) }, { "offsetMilliUt", three(offset_nt) },
        { "scale", { truth.scale[0], truth.scale[1], truth.scale[2] } },
        { "expectedScale3d", { mean3 / truth.scale[0], mean3 / truth.scale[1], mean3 / truth.scale[2] } },
        { "expectedScale2d", { mean2 / truth.scale[0], mean2 / truth.scale[1], 1.0 } },
        { "horizontalNt", truth.horizontal_nt }, { "verticalNt", truth.vertical_nt }, { "zeroCount", MAG_ZERO_COUNT },
        { "rateHz", m_options.mag_rate_hz } };
    // Before the first sample the stored extremes are only zeros, so null is reported in their
    // place.
    out["magObserved"]
        = { { "samples", m_mag_samples }, { "minCounts", m_mag_samples ? three(m_mag_min) : app::json(nullptr) },
              { "maxCounts", m_mag_samples ? three(m_mag_max) : app::json(nullptr) } };

    Attitude const a = m_boat.attitude_at(t);
    out["boat"] = { { "lat", m_boat.lat() }, { "lon", m_boat.lon() }, { "headingDeg", a.heading_deg },
        { "rollDeg", a.roll_deg }, { "pitchDeg", a.pitch_deg }, { "sogKn", m_boat.sog_kn(t) },
        { "turnPeriodS", m_boat.options().turn_period_s }, { "satellitesUsed", m_stream.satellites_used() },
        { "atRest", m_boat.at_rest() }, { "mountRollDeg", m_boat.options().mount_roll_deg },
        { "mountPitchDeg", m_boat.options().mount_pitch_deg },
        { "headingNoiseDeg", m_boat.options().heading_noise_deg } };
    app::json obstructions = app::json::array();
    for (auto const& o : m_options.sky.obstructions)
        obstructions.push_back(
            { { "fromDeg", o.from_deg }, { "toDeg", o.to_deg }, { "belowElevationDeg", o.below_elevation_deg },
                { "lossDb", o.loss_db ? app::json(*o.loss_db) : nullptr } });
    out["sky"] = { { "speed", m_options.sky.speed }, { "obstructions", obstructions } };
    return out;
}

}
