#include "correction_stream.h"

#include <algorithm>
#include <system_error>
#include <thread>

#include "caster_stream.h"
#include "chunked_decoder.h"
#include "ntrip_events.h"
#include "rtcm_frames.h"
#include "utf8_text.h"

namespace ntrip {

namespace {

using Clock = std::chrono::steady_clock;
using UploadCount = std::shared_ptr<app::Locked<std::uint64_t>>;

constexpr char const* SESSION_UNAVAILABLE = "État NTRIP indisponible";
constexpr int GGA_WAIT_STEPS = 100;

// The latest GGA line ready to send (trimmed, CR LF appended), or nothing
// when the slot is empty or its lock is unusable.
std::optional<std::string> gga_to_send(GgaSlot const& slot)
{
    auto copy = slot->with([](std::optional<std::string> const& line) { return line; });
    if (!copy || !*copy)
        return std::nullopt;
    std::string text(app::trim_unicode_whitespace(**copy));
    text += "\r\n";
    return text;
}

std::span<std::uint8_t const> as_bytes(std::string const& text)
{
    return { reinterpret_cast<std::uint8_t const*>(text.data()), text.size() };
}

// Uploads the latest GGA line about every `period` on its own handle of a
// plain caster connection while the worker keeps reading from the first.
// It watches only its stop flag, not its worker.
struct GgaUploader {
    std::unique_ptr<TcpSocket> socket;
    StopFlag stop;
    GgaSlot latestGga;
    UploadCount uploadCount;
    app::AppHandle app;
    std::chrono::milliseconds period;

    void operator()()
    {
        try {
            run();
        } catch (...) {
            // Nothing to report: the stream goes on without GGA, as when
            // uploads fail.
        }
    }

    void run()
    {
        for (;;) {
            if (stop->load())
                return;
            if (auto text = gga_to_send(latestGga); text && socket->write_all(as_bytes(*text), stop.get(), period)) {
                uploadCount->with([this](std::uint64_t& count) {
                    // The first upload of a stream is announced once, under
                    // the count's lock so no second "first" can race it.
                    if (count++ == 0)
                        emit_traffic(app, "GGA", "Position GGA transmise au caster");
                });
            }
            for (int step = 0; step < GGA_WAIT_STEPS; ++step) {
                if (stop->load())
                    return;
                std::this_thread::sleep_for(period / GGA_WAIT_STEPS);
            }
        }
    }
};

bool deliver(std::shared_ptr<InjectionSink> const& injection, std::string const& line)
{
    return injection && injection->write_line(line);
}

std::uint64_t upload_count(UploadCount const& count)
{
    if (!count)
        return 0;
    return count->with([](std::uint64_t value) { return value; }).value_or(0);
}

// The stream from opening to its end. Returns the failure text that ended
// it, or nothing when the stop flag ended it.
std::optional<std::string> pump_stream(NtripSettings const& settings, StopFlag const& stop, GgaSlot const& latestGga,
    std::shared_ptr<InjectionSink> const& injection, app::AppHandle const& app, StreamTimings const& timings)
{
    auto opened = openCaster(settings);
    if (!opened)
        return opened.error();
    CasterStream& stream = *opened->stream;
    std::optional<ChunkedDecoder> chunks;
    if (skipReplyHeaders(stream, opened->first_line))
        chunks.emplace();
    if (stop->load())
        return std::nullopt;
    emit_state(app, "connected", CASTER_ACCEPTED);
    emit_traffic(app, "NTRIP", CASTER_ACCEPTED);
    // A silent caster must not hold the loop for the whole receive time-out:
    // the statistics (and with them the ages the user watches) and the
    // inline GGA come on time while nothing arrives.
    stream.set_receive_timeout(std::min(timings.receive_timeout, timings.stats_period));

    UploadCount uploadCount;
    if (settings.sendNmeaGga && !stream.is_tls()) {
        if (auto duplicate = stream.duplicate_socket()) {
            uploadCount = std::make_shared<app::Locked<std::uint64_t>>(0);
            try {
                std::thread(
                    GgaUploader { std::move(*duplicate), stop, latestGga, uploadCount, app, timings.gga_period })
                    .detach();
            } catch (std::system_error const&) {
                uploadCount.reset(); // no uploader, so this stream sends no GGA
            }
        }
    }
    bool const inline_gga = settings.sendNmeaGga && stream.is_tls();
    // The caster's bytes are recorded as received, before any framing (but
    // without the lines of HTTP chunks: a recording holds the stream itself).
    std::shared_ptr<app::RecordingTap> recording = injection ? injection->recording() : nullptr;
    if (recording)
        recording->set_caster({ settings.host, settings.port, settings.mountPoint });

    std::vector<std::uint8_t> receive(RECEIVE_BUFFER_SIZE);
    std::string unchunked;
    std::vector<std::uint8_t> accumulation;
    std::uint64_t correctionsBytes = 0;
    std::uint64_t forwardedBytes = 0;
    std::uint64_t crcErrors = 0;
    std::uint64_t inline_gga_count = 0;
    std::uint64_t last_reported_forwarded = 0;
    std::uint32_t seq = 0;
    std::optional<Clock::time_point> last_correction;
    std::optional<Clock::time_point> last_injection;
    auto const loop_start = Clock::now();
    auto last_stats = loop_start;
    auto last_gga = loop_start - timings.gga_period;

    for (;;) {
        if (stop->load())
            return std::nullopt;

        if (inline_gga && Clock::now() - last_gga >= timings.gga_period) {
            last_gga = Clock::now();
            if (auto text = gga_to_send(latestGga)) {
                // The upload shares the stream's thread: one that cannot go
                // out ends the stream (and its restart), rather than hold it.
                auto sent = stream.write_all(as_bytes(*text), stop.get(), timings.send_timeout);
                if (sent)
                    sent = stream.flush();
                if (stop->load())
                    return std::nullopt;
                if (!sent)
                    return "Flux RTCM interrompu: envoi de la position GGA impossible (" + sent.error() + ")";
                ++inline_gga_count;
            }
        }

        auto const outcome = stream.read(receive, stop.get());
        switch (outcome.status) {
        case ReadStatus::Closed: return "Flux RTCM terminé";
        case ReadStatus::Failed: return "Flux RTCM interrompu: " + outcome.reason;
        case ReadStatus::Stopped: return std::nullopt;
        case ReadStatus::TimedOut: break;
        case ReadStatus::Data: {
            std::span<std::uint8_t const> data(receive.data(), outcome.size);
            bool last_chunk = false;
            if (chunks) {
                unchunked.clear();
                if (!chunks->feed({ reinterpret_cast<char const*>(data.data()), data.size() }, unchunked))
                    return "Flux RTCM interrompu: découpage HTTP invalide";
                last_chunk = chunks->done();
                data = { reinterpret_cast<std::uint8_t const*>(unchunked.data()), unchunked.size() };
            }
            if (!data.empty()) {
                last_correction = Clock::now();
                correctionsBytes += data.size();
                if (recording)
                    recording->caster(data);
            }
            accumulation.insert(accumulation.end(), data.begin(), data.end());
            for (RtcmFrame const& frame : extractRtcmFrames(accumulation, crcErrors)) {
                if (stop->load())
                    return std::nullopt;
                std::string const line = injection_line(frame, seq);
                seq = next_seq(seq); // a frame that cannot be delivered still uses its number
                if (deliver(injection, line)) {
                    last_injection = Clock::now();
                    forwardedBytes += frame.size();
                    if (forwardedBytes - last_reported_forwarded >= TRAFFIC_REPORT_BYTES) {
                        emit_traffic(
                            app, "UM982", std::to_string(forwardedBytes) + " octets RTCM injectés vers le module");
                        last_reported_forwarded = forwardedBytes;
                    }
                }
                // Paces the antenna's input whatever became of the frame.
                std::this_thread::sleep_for(timings.frame_pause);
            }
            if (last_chunk)
                return "Flux RTCM terminé"; // the caster ended its body: as a close
            break;
        }
        }

        if (stop->load())
            return std::nullopt;
        auto const now = Clock::now();
        if (now - last_stats >= timings.stats_period) {
            last_stats = now;
            NtripStatsPayload stats;
            stats.correctionsBytes = correctionsBytes;
            stats.forwardedBytes = forwardedBytes;
            stats.ggaSentCount = upload_count(uploadCount) + inline_gga_count;
            if (last_correction)
                stats.lastCorrectionAgeMs = static_cast<std::uint64_t>(
                    std::chrono::duration_cast<std::chrono::milliseconds>(now - *last_correction).count());
            stats.crcErrors = crcErrors;
            if (last_injection)
                stats.lastInjectionAgeMs = static_cast<std::uint64_t>(
                    std::chrono::duration_cast<std::chrono::milliseconds>(now - *last_injection).count());
            emit_stats(app, stats);
        }
    }
}

}

void runCorrectionStream(NtripSettings settings, StopFlag stop, GgaSlot latestGga,
    std::shared_ptr<InjectionSink> injection, app::AppHandle app, StreamTimings timings)
{
    std::optional<std::string> ended;
    try {
        ended = pump_stream(settings, stop, latestGga, injection, app, timings);
    } catch (std::exception const& e) {
        ended = std::string("Flux RTCM interrompu: ") + e.what();
    } catch (...) {
        ended = "Flux RTCM interrompu: erreur interne";
    }
    // The connection is closed by now. A stopped or replaced stream says
    // nothing more, so no event of it follows its "stopped".
    try {
        if (ended && !stop->load())
            emit_state(app, "error", *ended);
    } catch (...) {
    }
}

app::Status start_correction_stream(app::AppHandle const& app, NtripSettings const& settings, StreamTimings timings)
{
    auto const flag = std::make_shared<std::atomic<bool>>(false);
    auto const session = app.state<NtripSession>();
    if (!session)
        return app::failure(SESSION_UNAVAILABLE);
    GgaSlot slot;
    std::shared_ptr<InjectionSink> injection;
    bool const swapped = session->with([&](NtripSession& s) {
        // The replaced stream ends by itself, without a "stopped" event.
        if (s.stopFlag)
            s.stopFlag->store(true);
        s.stopFlag = flag;
        slot = s.latestGga;
        injection = s.injection;
    });
    if (!swapped)
        return app::failure(SESSION_UNAVAILABLE);

    emit_state(app, "connecting", "Connexion à " + settings.host + ":" + std::to_string(settings.port));
    try {
        std::thread(runCorrectionStream, settings, flag, slot, injection, app, timings).detach();
    } catch (std::system_error const& e) {
        // The flag stays in the session like that of a failed stream, so a
        // later stop still reports "stopped".
        std::string text = std::string("Démarrage du flux RTCM impossible: ") + e.what();
        emit_state(app, "error", text);
        return app::failure(std::move(text));
    }
    return {};
}

app::Status stop_correction_stream(app::AppHandle const& app)
{
    auto const session = app.state<NtripSession>();
    if (!session)
        return app::failure(SESSION_UNAVAILABLE);
    bool const done = session->with([&](NtripSession& s) {
        if (!s.stopFlag)
            return;
        StopFlag const flag = std::move(s.stopFlag);
        s.stopFlag.reset();
        flag->store(true);
        emit_state(app, "stopped", "Flux RTK arrêté");
    });
    if (!done)
        return app::failure(SESSION_UNAVAILABLE);
    return {};
}

app::Status set_latest_gga(app::AppHandle const& app, std::optional<std::string> line)
{
    auto const session = app.state<NtripSession>();
    if (!session)
        return app::failure(SESSION_UNAVAILABLE);
    auto const replaced = session->with([&](NtripSession& s) {
        return s.latestGga->with([&](std::optional<std::string>& slot) { slot = std::move(line); });
    });
    if (!replaced || !*replaced)
        return app::failure(SESSION_UNAVAILABLE);
    return {};
}

}
