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
    virtual app::Status write_all(std::span<std::uint8_t const> bytes) = 0;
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
std::string readReplyLine(CasterStream& stream);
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
// acceptance the stream is positioned right after that line.
app::Result<OpenedCaster> openCaster(NtripSettings const& settings);

}
