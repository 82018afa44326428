/*
 * Connects to an NTRIP caster over plain TCP or TLS, sends one request and turns the first reply
 * line into success or a French message for the user. openCaster chains those steps and stops at
 * the first failure, which also releases the stream. Its caller then passes the accepted line to
 * skipReplyHeaders before reading data, so that HTTP headers are not taken for the body.
 * test_caster runs the same chain on a detached thread and waits a limited time for the outcome
 * they share.
 */
#include "caster_stream.h"

#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <string_view>
#include <system_error>
#include <thread>

#include "tls_client.h"
#include "utf8_text.h"

namespace ntrip {

namespace {

// Owns its socket and forwards to it without a null check, so it must be built with a live one.
class PlainCasterStream final : public CasterStream {
public:
    explicit PlainCasterStream(std::unique_ptr<TcpSocket> socket)
        : m_socket(std::move(socket))
    {
    }

    ReadOutcome read(std::span<std::uint8_t> buffer, std::atomic<bool> const* stop) override
    {
        return m_socket->read(buffer, stop);
    }
    app::Status write_all(
        std::span<std::uint8_t const> bytes, std::atomic<bool> const* stop, std::chrono::milliseconds limit) override
    {
        return m_socket->write_all(bytes, stop, limit);
    }
    // Plain sockets send at once; nothing is held back.
    app::Status flush() override { return {}; }
    void set_receive_timeout(std::chrono::milliseconds timeout) override { m_socket->set_receive_timeout(timeout); }
    bool is_tls() const override { return false; }
    app::Result<std::unique_ptr<TcpSocket>> duplicate_socket() override { return m_socket->duplicate(); }

private:
    std::unique_ptr<TcpSocket> m_socket;
};

// substr clamps to the text's length, so a text shorter than the prefix compares unequal and is
// not read past its end.
bool starts_with(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

bool contains(std::string_view text, std::string_view word) { return text.find(word) != std::string_view::npos; }

}

std::unique_ptr<CasterStream> make_plain_stream(std::unique_ptr<TcpSocket> socket)
{
    return std::make_unique<PlainCasterStream>(std::move(socket));
}

// Takes no stop flag: the connect step is bounded by CONNECT_TIMEOUT. The receive timeout is set
// while the socket is still held here, since both branches below move it away.
app::Result<std::unique_ptr<CasterStream>> connectCaster(NtripSettings const& settings)
{
    auto socket = connect_tcp(settings.host, settings.port, CONNECT_TIMEOUT);
    if (!socket) {
        if (socket.error().kind == ConnectError::Kind::Resolve)
            return app::failure("Serveur introuvable");
        return app::failure("Connexion impossible au caster: " + socket.error().reason);
    }
    (*socket)->set_receive_timeout(REPLY_TIMEOUT);
    if (!settings.useTls)
        return make_plain_stream(std::move(*socket));

    auto tls = start_tls(std::move(*socket), settings.host);
    if (!tls) {
        if (tls.error().kind == TlsError::Kind::Unavailable)
            return app::failure("TLS indisponible: " + tls.error().reason);
        return app::failure("Échec TLS: " + tls.error().reason);
    }
    return std::move(*tls);
}

app::Status sendCasterRequest(CasterStream& stream, NtripSettings const& settings)
{
    std::string const request = buildCasterRequest(settings);
    auto const bytes = std::span(reinterpret_cast<std::uint8_t const*>(request.data()), request.size());
    if (auto written = stream.write_all(bytes, nullptr, SEND_TIMEOUT); !written)
        return app::failure("Envoi de la requête impossible: " + written.error());
    // A stream that buffers must push the request out before the reply is awaited, or both ends
    // would wait.
    if (auto flushed = stream.flush(); !flushed)
        return app::failure("Envoi de la requête impossible: " + flushed.error());
    return {};
}

// Returns an empty string for a blank line and also when nothing could be read. A line over the
// limit is handed out in pieces: with 300 bytes before the line feed, one call returns the first
// 256 and the next the remaining 44.
std::string readReplyLine(CasterStream& stream, std::atomic<bool> const* stop)
{
    std::vector<std::uint8_t> line;
    line.reserve(REPLY_LINE_LIMIT);
    while (line.size() < REPLY_LINE_LIMIT) {
        std::uint8_t byte = 0;
        auto const outcome = stream.read({ &byte, 1 }, stop);
        // Bytes gathered before a timeout, a close or a stop are kept and returned as the line.
        if (outcome.status != ReadStatus::Data || outcome.size == 0)
            break;
        if (byte == '\n')
            break;
        // Dropped wherever it stands, and not counted towards the limit.
        if (byte == '\r')
            continue;
        line.push_back(byte);
    }
    return std::string(app::trim_unicode_whitespace(app::decode_utf8_lossy(line)));
}

// The order decides. Acceptance is tested by prefix first, so a 200 line that happens to contain
// "404" still passes; the error codes are then searched anywhere in the line. "SOURCETABLE 200 OK"
// matches neither group and reaches its own message.
app::Status classifyCasterReply(std::string const& line)
{
    if (line.empty())
        return app::failure("Aucune réponse du caster");
    std::string const upper = app::to_upper_ascii(line);
    if (starts_with(upper, "ICY 200") || starts_with(upper, "HTTP/1.1 200") || starts_with(upper, "HTTP/1.0 200"))
        return {};
    if (contains(upper, "401") || contains(upper, "UNAUTHORIZED"))
        return app::failure("Identifiants NTRIP refusés");
    if (contains(upper, "403") || contains(upper, "FORBIDDEN"))
        return app::failure("Accès refusé par le prestataire");
    if (contains(upper, "404") || contains(upper, "NOT FOUND"))
        return app::failure("Mountpoint introuvable");
    if (starts_with(upper, "SOURCETABLE"))
        return app::failure("Mountpoint non sélectionné par le caster");
    return app::failure("Réponse caster inattendue: " + line);
}

// "Transfer-Encoding: gzip, chunked" gives true, "Transfer-Encoding: chunked, gzip" false.
bool isChunkedEncodingHeader(std::string const& line)
{
    std::string const upper = app::to_upper_ascii(line);
    if (!starts_with(upper, "TRANSFER-ENCODING:"))
        return false;
    // The last coding applied is the one to undo first; chunked is always last.
    std::string_view value(upper);
    value.remove_prefix(std::string_view("TRANSFER-ENCODING:").size());
    while (!value.empty() && (value.back() == ' ' || value.back() == '\t'))
        value.remove_suffix(1);
    return value.ends_with("CHUNKED");
}

bool skipReplyHeaders(CasterStream& stream, std::string const& first_line)
{
    if (!starts_with(app::to_upper_ascii(first_line), "HTTP/"))
        return false;
    bool chunked = false;
    for (std::size_t n = 0; n < REPLY_HEADER_LIMIT; ++n) {
        std::string const line = readReplyLine(stream);
        // Also reached when the read fails or times out; the answer then rests on the headers seen
        // so far.
        if (line.empty())
            break;
        chunked = chunked || isChunkedEncodingHeader(line);
    }
    return chunked;
}

app::Result<OpenedCaster> openCaster(NtripSettings const& settings, std::atomic<bool> const* stop)
{
    auto stream = connectCaster(settings);
    if (!stream)
        return app::failure(stream.error());
    if (auto sent = sendCasterRequest(**stream, settings); !sent)
        return app::failure(sent.error());
    // Of the three steps, this wait alone watches `stop`; connecting and sending run to their own
    // time limits.
    std::string line = readReplyLine(**stream, stop);
    if (auto verdict = classifyCasterReply(line); !verdict)
        return app::failure(verdict.error());
    return OpenedCaster { std::move(*stream), std::move(line) };
}

namespace {

// What the test's attempt hands back, shared with the attempt's thread,
// which may outlive the wait for it.
struct TestOutcome {
    std::mutex mutex;
    std::condition_variable done;
    std::optional<app::Status> status; // guarded by mutex
    // Atomic because the attempt reads it without holding the mutex.
    std::atomic<bool> stop { false };
};

// Seconds with a decimal comma, tenths cut and not rounded: 10000 ms gives "10", 2500 gives "2,5",
// 1050 gives "1,0".
std::string seconds_text(std::chrono::milliseconds limit)
{
    auto const ms = limit.count();
    std::string text = std::to_string(ms / 1000);
    if (ms % 1000 != 0)
        text += "," + std::to_string(ms % 1000 / 100);
    return text;
}

}

app::Status test_caster(NtripSettings const& settings, std::chrono::milliseconds limit)
{
    auto outcome = std::make_shared<TestOutcome>();
    try {
        // Settings are captured by copy, as the caller's may be gone before the attempt ends.
        std::thread([outcome, settings] {
            app::Status status;
            try {
                // Scoped to the try block, so the connection is let go before the outcome is
                // posted. Exceptions are turned into a status because one leaving the thread's
                // function would end the program.
                auto opened = openCaster(settings, &outcome->stop);
                if (!opened)
                    status = app::failure(opened.error());
            } catch (std::exception const& e) {
                status = app::failure(std::string("Test du caster interrompu: ") + e.what());
            } catch (...) {
                status = app::failure("Test du caster interrompu: erreur interne");
            }
            // The connection, if any, is released as the thread ends.
            std::lock_guard guard(outcome->mutex);
            outcome->status = std::move(status);
            outcome->done.notify_all();
        }).detach();
    } catch (std::system_error const& e) {
        // The thread could not be started, so there is no outcome to wait for.
        return app::failure(std::string("Test du caster impossible: ") + e.what());
    }
    std::unique_lock guard(outcome->mutex);
    // The predicate covers spurious wake-ups and an attempt that finished before the wait began.
    if (!outcome->done.wait_for(guard, limit, [&] { return outcome->status.has_value(); })) {
        // The attempt keeps its own share of the outcome, so it can still store a late status
        // after this function has returned.
        outcome->stop.store(true);
        return app::failure("Le caster n'a pas répondu en " + seconds_text(limit) + " s");
    }
    return *outcome->status;
}

}
