#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <utility>

#include "ntrip_settings.h"
#include "tcp_socket.h"

namespace ntrip {

// An open connection to a caster, plain TCP or TLS over TCP. Owned by
// whoever opened it and closed when released.
class CasterStream {
public:
    virtual ~CasterStream() = default;

    virtual ReadOutcome read(std::span<std::uint8_t> buffer, std::atomic<bool> const* stop) = 0;
    // Writes every byte; a wait for room ends when `stop` is raised or after
    // `limit`, with a failure.
    virtual app::Status write_all(
        std::span<std::uint8_t const> bytes, std::atomic<bool> const* stop, std::chrono::milliseconds limit)
        = 0;
    virtual app::Status flush() = 0;
    virtual void set_receive_timeout(std::chrono::milliseconds timeout) = 0;
    virtual bool is_tls() const = 0;
    // A second handle for a writer thread; only a plain stream has one.
    virtual app::Result<std::unique_ptr<TcpSocket>> duplicate_socket() = 0;
};

std::unique_ptr<CasterStream> make_plain_stream(std::unique_ptr<TcpSocket> socket);

constexpr std::chrono::milliseconds CONNECT_TIMEOUT { 5000 };
constexpr std::chrono::milliseconds REPLY_TIMEOUT { 5000 };
constexpr std::size_t REPLY_LINE_LIMIT = 256;

constexpr char const* CASTER_ACCEPTED = "Connexion acceptée par le caster";

app::Result<std::unique_ptr<CasterStream>> connectCaster(NtripSettings const& settings);
app::Status sendCasterRequest(CasterStream& stream, NtripSettings const& settings);
// One line read byte by byte, so nothing after its line feed is consumed.
// A raised `stop` ends it where it stands.
std::string readReplyLine(CasterStream& stream, std::atomic<bool> const* stop = nullptr);
app::Status classifyCasterReply(std::string const& line);

// An HTTP reply carries header lines up to a blank line; this reads past
// them (at most REPLY_HEADER_LIMIT lines, so a caster cannot hold the
// stream in its headers). After an ICY reply the very next byte is data
// and nothing is read. Returns whether the body comes in chunks
// ("Transfer-Encoding: chunked", as NTRIP 2 casters send it).
constexpr std::size_t REPLY_HEADER_LIMIT = 128;
bool skipReplyHeaders(CasterStream& stream, std::string const& first_line);
// Whether one header line says the body comes in chunks.
bool isChunkedEncodingHeader(std::string const& line);

struct OpenedCaster {
    std::unique_ptr<CasterStream> stream;
    std::string first_line;
};

// Connects, sends the request and judges the first reply line. On
// acceptance the stream is positioned right after that line. A raised
// `stop` ends the wait for the reply.
app::Result<OpenedCaster> openCaster(NtripSettings const& settings, std::atomic<bool> const* stop = nullptr);

// How long a connection test may take in all, the name's look-up included.
constexpr std::chrono::milliseconds CASTER_TEST_LIMIT { 10000 };

// Opens the caster as a stream would and lets go of it once it answered,
// within `limit` for the whole exchange: a caster that answers a byte at a
// time, or a name that takes long to look up, fails the test at the limit
// (the attempt itself ends in the background).
app::Status test_caster(NtripSettings const& settings, std::chrono::milliseconds limit = CASTER_TEST_LIMIT);

}
