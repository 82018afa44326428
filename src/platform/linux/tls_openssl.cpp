#include <cerrno>
#include <csignal>
#include <ctime>
#include <system_error>

#include <arpa/inet.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <pthread.h>

#include "poll_wait_posix.h"
#include "tls_client.h"

namespace ntrip {

namespace {

using Clock = std::chrono::steady_clock;

// OpenSSL writes to the socket with write(), which raises SIGPIPE when the
// caster has gone. Block it on this thread around each call and swallow a
// signal the call raised, so the error comes back as a value instead.
class SigpipeGuard {
public:
    SigpipeGuard()
    {
        sigset_t pending;
        sigemptyset(&pending);
        sigpending(&pending);
        m_was_pending = sigismember(&pending, SIGPIPE) == 1;
        sigset_t block;
        sigemptyset(&block);
        sigaddset(&block, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &block, &m_old_mask);
    }
    ~SigpipeGuard()
    {
        if (!m_was_pending) {
            sigset_t pipe;
            sigemptyset(&pipe);
            sigaddset(&pipe, SIGPIPE);
            timespec const zero { 0, 0 };
            while (sigtimedwait(&pipe, nullptr, &zero) > 0) { }
        }
        pthread_sigmask(SIG_SETMASK, &m_old_mask, nullptr);
    }
    SigpipeGuard(SigpipeGuard const&) = delete;
    SigpipeGuard& operator=(SigpipeGuard const&) = delete;

private:
    sigset_t m_old_mask {};
    bool m_was_pending { false };
};

// OpenSSL's own description of what just failed, with the certificate
// check's verdict when that is the cause.
std::string openssl_reason(SSL const* ssl, int ssl_error, int saved_errno)
{
    std::string text;
    if (unsigned long const code = ERR_peek_last_error(); code != 0) {
        char buffer[256];
        ERR_error_string_n(code, buffer, sizeof buffer);
        text = buffer;
    }
    if (ssl) {
        long const verdict = SSL_get_verify_result(ssl);
        if (verdict != X509_V_OK) {
            if (!text.empty())
                text += ": ";
            text += X509_verify_cert_error_string(verdict);
        }
    }
    if (text.empty()) {
        if (ssl_error == SSL_ERROR_SYSCALL && saved_errno != 0)
            text = std::system_category().message(saved_errno);
        else if (ssl_error == SSL_ERROR_SYSCALL || ssl_error == SSL_ERROR_ZERO_RETURN)
            text = "connexion fermée par le serveur";
        else
            text = "erreur TLS " + std::to_string(ssl_error);
    }
    ERR_clear_error();
    return text;
}

enum class SslStep { Done, Failed, TimedOut, Stopped, WaitFailed };

// What became of one OpenSSL call: its value once done, or OpenSSL's error
// and errno as they were when it failed (errno also when the wait failed).
struct SslCall {
    SslStep step;
    int value = 0;
    int ssl_error = 0;
    int saved_errno = 0;
};

// Runs `call` (SSL_read, SSL_write or SSL_connect on `ssl`) until it
// succeeds or fails: after WANT_READ or WANT_WRITE it waits for the socket
// to be ready for what OpenSSL asked and calls again with the same
// arguments; an interrupted system call is simply repeated. The wait ends
// at `deadline` (none: never) or when `stop` is raised.
template<typename Call>
SslCall retry_ssl(SSL* ssl, int fd, std::optional<Clock::time_point> deadline, std::atomic<bool> const* stop, Call call)
{
    for (;;) {
        ERR_clear_error();
        int const rc = call();
        int const saved_errno = errno;
        if (rc > 0)
            return { SslStep::Done, rc };
        int const error = SSL_get_error(ssl, rc);
        short events = 0;
        if (error == SSL_ERROR_WANT_READ)
            events = POLLIN;
        else if (error == SSL_ERROR_WANT_WRITE)
            events = POLLOUT;
        else if (error == SSL_ERROR_SYSCALL && saved_errno == EINTR)
            continue;
        else
            return { SslStep::Failed, rc, error, saved_errno };
        switch (posix::wait_for(fd, events, deadline, stop, STOP_POLL_INTERVAL)) {
        case posix::WaitResult::Ready: break;
        case posix::WaitResult::TimedOut: return { SslStep::TimedOut };
        case posix::WaitResult::Stopped: return { SslStep::Stopped };
        case posix::WaitResult::Failed: return { SslStep::WaitFailed, 0, 0, errno };
        }
    }
}

struct CtxDeleter {
    void operator()(SSL_CTX* ctx) const { SSL_CTX_free(ctx); }
};
struct SslDeleter {
    void operator()(SSL* ssl) const { SSL_free(ssl); }
};

class OpenSslCasterStream final : public CasterStream {
public:
    OpenSslCasterStream(std::unique_ptr<TcpSocket> socket, std::unique_ptr<SSL_CTX, CtxDeleter> ctx,
        std::unique_ptr<SSL, SslDeleter> ssl)
        : m_socket(std::move(socket))
        , m_ctx(std::move(ctx))
        , m_ssl(std::move(ssl))
    {
    }
    ~OpenSslCasterStream() override
    {
        // Best effort close_notify; the socket is closed right after anyway.
        SigpipeGuard guard;
        SSL_shutdown(m_ssl.get());
        ERR_clear_error();
    }
    OpenSslCasterStream(OpenSslCasterStream const&) = delete;
    OpenSslCasterStream& operator=(OpenSslCasterStream const&) = delete;

    ReadOutcome read(std::span<std::uint8_t> buffer, std::atomic<bool> const* stop) override
    {
        auto const deadline = Clock::now() + m_socket->receive_timeout();
        int const fd = static_cast<int>(m_socket->native_handle());
        auto const call = retry_ssl(m_ssl.get(), fd, deadline, stop,
            [&] { return SSL_read(m_ssl.get(), buffer.data(), static_cast<int>(buffer.size())); });
        switch (call.step) {
        case SslStep::Done: return { ReadStatus::Data, static_cast<std::size_t>(call.value), {} };
        case SslStep::TimedOut: return { ReadStatus::TimedOut, 0, std::system_category().message(ETIMEDOUT) };
        case SslStep::Stopped: return { ReadStatus::Stopped, 0, {} };
        case SslStep::WaitFailed: return { ReadStatus::Failed, 0, std::system_category().message(call.saved_errno) };
        case SslStep::Failed: break;
        }
        if (call.ssl_error == SSL_ERROR_ZERO_RETURN)
            return { ReadStatus::Closed, 0, {} };
        if (call.ssl_error == SSL_ERROR_SYSCALL && call.saved_errno == 0 && ERR_peek_error() == 0)
            return { ReadStatus::Closed, 0, {} };
        return { ReadStatus::Failed, 0, openssl_reason(nullptr, call.ssl_error, call.saved_errno) };
    }

    app::Status write_all(
        std::span<std::uint8_t const> bytes, std::atomic<bool> const* stop, std::chrono::milliseconds limit) override
    {
        if (bytes.empty())
            return {};
        int const fd = static_cast<int>(m_socket->native_handle());
        SigpipeGuard guard;
        // Without partial writes enabled SSL_write sends all or nothing, and
        // a retry after WANT_* repeats the same arguments. A caster that
        // streams but never reads fills the buffers: the wait is bounded.
        auto const call = retry_ssl(m_ssl.get(), fd, Clock::now() + limit, stop,
            [&] { return SSL_write(m_ssl.get(), bytes.data(), static_cast<int>(bytes.size())); });
        switch (call.step) {
        case SslStep::Done: return {};
        case SslStep::Failed: return app::failure(openssl_reason(nullptr, call.ssl_error, call.saved_errno));
        case SslStep::TimedOut: return app::failure(SEND_TIMED_OUT);
        case SslStep::Stopped: return app::failure(SEND_STOPPED);
        case SslStep::WaitFailed: break;
        }
        return app::failure(std::system_category().message(call.saved_errno));
    }

    // Records go straight to the socket: SSL_write leaves nothing buffered.
    app::Status flush() override { return {}; }
    void set_receive_timeout(std::chrono::milliseconds timeout) override { m_socket->set_receive_timeout(timeout); }
    bool is_tls() const override { return true; }
    app::Result<std::unique_ptr<TcpSocket>> duplicate_socket() override
    {
        return app::failure("une session TLS n'a qu'un seul écrivain");
    }

private:
    std::unique_ptr<TcpSocket> m_socket;
    std::unique_ptr<SSL_CTX, CtxDeleter> m_ctx;
    std::unique_ptr<SSL, SslDeleter> m_ssl; // freed before the context and the socket
};

bool is_ip_literal(std::string const& host)
{
    unsigned char address[16];
    return inet_pton(AF_INET, host.c_str(), address) == 1 || inet_pton(AF_INET6, host.c_str(), address) == 1;
}

std::unexpected<TlsError> unavailable(std::string reason)
{
    return std::unexpected(TlsError { TlsError::Kind::Unavailable, std::move(reason) });
}

std::unexpected<TlsError> handshake_failed(std::string reason)
{
    return std::unexpected(TlsError { TlsError::Kind::Handshake, std::move(reason) });
}

}

std::expected<std::unique_ptr<CasterStream>, TlsError> start_tls(
    std::unique_ptr<TcpSocket> socket, std::string const& host)
{
    ERR_clear_error();
    std::unique_ptr<SSL_CTX, CtxDeleter> ctx(SSL_CTX_new(TLS_client_method()));
    if (!ctx)
        return unavailable(openssl_reason(nullptr, SSL_ERROR_SSL, 0));
    if (SSL_CTX_set_min_proto_version(ctx.get(), TLS1_2_VERSION) != 1
        || SSL_CTX_set_max_proto_version(ctx.get(), TLS1_3_VERSION) != 1)
        return unavailable(openssl_reason(nullptr, SSL_ERROR_SSL, 0));
    // The system's trust store and nothing else (OpenSSL's default paths,
    // which SSL_CERT_FILE / SSL_CERT_DIR may redirect).
    if (SSL_CTX_set_default_verify_paths(ctx.get()) != 1)
        return unavailable(openssl_reason(nullptr, SSL_ERROR_SSL, 0));
    SSL_CTX_set_verify(ctx.get(), SSL_VERIFY_PEER, nullptr);
    // Many casters drop the connection without close_notify; that is the
    // end of the stream, not an attack on it.
    SSL_CTX_set_options(ctx.get(), SSL_OP_IGNORE_UNEXPECTED_EOF);

    std::unique_ptr<SSL, SslDeleter> ssl(SSL_new(ctx.get()));
    if (!ssl)
        return unavailable(openssl_reason(nullptr, SSL_ERROR_SSL, 0));
    int const fd = static_cast<int>(socket->native_handle());
    if (SSL_set_fd(ssl.get(), fd) != 1)
        return unavailable(openssl_reason(nullptr, SSL_ERROR_SSL, 0));
    if (is_ip_literal(host)) {
        // SNI carries host names only; an address is checked against the
        // certificate's IP entries.
        if (X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl.get()), host.c_str()) != 1)
            return handshake_failed(openssl_reason(nullptr, SSL_ERROR_SSL, 0));
    } else {
        if (SSL_set_tlsext_host_name(ssl.get(), host.c_str()) != 1 || SSL_set1_host(ssl.get(), host.c_str()) != 1)
            return handshake_failed(openssl_reason(nullptr, SSL_ERROR_SSL, 0));
    }

    auto const deadline = Clock::now() + socket->receive_timeout();
    SigpipeGuard guard;
    auto const call = retry_ssl(ssl.get(), fd, deadline, nullptr, [&] { return SSL_connect(ssl.get()); });
    switch (call.step) {
    case SslStep::Done: break;
    case SslStep::TimedOut: return handshake_failed("délai de négociation dépassé");
    case SslStep::Failed: return handshake_failed(openssl_reason(ssl.get(), call.ssl_error, call.saved_errno));
    case SslStep::Stopped:
    case SslStep::WaitFailed: return handshake_failed(std::system_category().message(call.saved_errno));
    }
    return std::unique_ptr<CasterStream>(
        std::make_unique<OpenSslCasterStream>(std::move(socket), std::move(ctx), std::move(ssl)));
}

}
