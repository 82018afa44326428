#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <sys/socket.h>

#include "app/command_table.h"
#include "environment_test_support.h"
#include "ntrip/correction_stream.h"
#include "ntrip_test_support.h"

namespace {

using namespace ntrip_test;
namespace fs = std::filesystem;

// A throwaway CA, a server certificate it signed for "localhost" only, and
// a second CA that signed nothing the server uses. Made with the openssl
// tool once for the whole suite.
class TlsCaster : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        char pattern[] = "/tmp/stelo-tls-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        s_dir = pattern;
        fs::create_directories(s_dir / "empty");
        std::ofstream(s_dir / "server.ext") << "subjectAltName=DNS:localhost\nbasicConstraints=CA:FALSE\n"
                                               "extendedKeyUsage=serverAuth\n";
        std::string const d = s_dir.string();
        std::string const key = " -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes ";
        std::string const commands[] = {
            "openssl req -x509" + key + "-keyout " + d + "/ca.key -out " + d
                + "/ca.pem -days 2 -subj '/CN=Stelo Test CA'",
            "openssl req -x509" + key + "-keyout " + d + "/other.key -out " + d
                + "/other.pem -days 2 -subj '/CN=Other CA'",
            "openssl req" + key + "-keyout " + d + "/server.key -out " + d + "/server.csr -subj '/CN=localhost'",
            "openssl x509 -req -in " + d + "/server.csr -CA " + d + "/ca.pem -CAkey " + d
                + "/ca.key -CAcreateserial -out " + d + "/server.pem -days 2 -extfile " + d + "/server.ext",
        };
        for (auto const& command : commands)
            ASSERT_EQ(std::system((command + " >/dev/null 2>&1").c_str()), 0) << command;
    }

    static void TearDownTestSuite() { fs::remove_all(s_dir); }

    void SetUp() override
    {
        m_ctx = SSL_CTX_new(TLS_server_method());
        ASSERT_EQ(SSL_CTX_use_certificate_file(m_ctx, (s_dir / "server.pem").c_str(), SSL_FILETYPE_PEM), 1);
        ASSERT_EQ(SSL_CTX_use_PrivateKey_file(m_ctx, (s_dir / "server.key").c_str(), SSL_FILETYPE_PEM), 1);
        trust(s_dir / "ca.pem");
    }
    void TearDown() override { SSL_CTX_free(m_ctx); }

    // The client's only trusted root from now on.
    static void trust(fs::path const& ca)
    {
        environment_test::set("SSL_CERT_FILE", ca);
        environment_test::set("SSL_CERT_DIR", s_dir / "empty");
    }

    // A TLS caster: handshake, read the request, answer `reply`, then run
    // `then` on the session until it returns.
    ScriptedCaster::Script tls_answer(std::string reply, std::function<void(SSL*)> then = {})
    {
        SSL_CTX* ctx = m_ctx;
        return [ctx, reply, then](CasterConnection& c) {
            timeval const limit { 0, 200000 };
            ::setsockopt(c.fd(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
            SSL* ssl = SSL_new(ctx);
            SSL_set_fd(ssl, c.fd());
            int accepted = -1;
            for (int attempt = 0; attempt < 25 && accepted != 1; ++attempt) {
                accepted = SSL_accept(ssl);
                if (accepted != 1 && SSL_get_error(ssl, accepted) != SSL_ERROR_WANT_READ)
                    break;
            }
            if (accepted == 1) {
                std::string request;
                char buffer[512];
                for (int i = 0; i < 25 && request.find("\r\n\r\n") == std::string::npos; ++i) {
                    int n = SSL_read(ssl, buffer, sizeof buffer);
                    if (n > 0)
                        request.append(buffer, static_cast<std::size_t>(n));
                }
                SSL_write(ssl, reply.data(), static_cast<int>(reply.size()));
                if (then)
                    then(ssl);
            }
            ERR_clear_error();
            SSL_free(ssl);
        };
    }

    static inline fs::path s_dir;
    SSL_CTX* m_ctx { nullptr };
};

app::CommandResult ntrip_test(TestApp& app, json settings)
{
    auto reply = app::dispatch("ntrip_test", json { { "settings", std::move(settings) } }, app.handle);
    return reply.value_or(app::failure("not dispatched"));
}

TEST_F(TlsCaster, TrustedCertificateForTheHostIsAccepted)
{
    TestApp app;
    ScriptedCaster caster(tls_answer("ICY 200 OK\r\n"));
    // "localhost" may resolve to ::1 first, where nobody listens; the next
    // address is tried.
    auto result = ntrip_test(app, settings_json("localhost", caster.port(), "MOUNT", "u", "p", false, true));
    ASSERT_TRUE(result) << result.error();
    EXPECT_EQ(*result, json("Connexion acceptée par le caster"));
}

TEST_F(TlsCaster, CertificateRefusals)
{
    TestApp app;
    ScriptedCaster caster(tls_answer("ICY 200 OK\r\n"));

    // The certificate names "localhost", not the address.
    auto wrong_name = ntrip_test(app, settings_json("127.0.0.1", caster.port(), "MOUNT", "", "", false, true));
    ASSERT_FALSE(wrong_name);
    EXPECT_TRUE(wrong_name.error().starts_with("Échec TLS: ")) << wrong_name.error();
    EXPECT_NE(wrong_name.error().find("IP address mismatch"), std::string::npos) << wrong_name.error();

    // A chain that leads to a root the system does not trust.
    trust(s_dir / "other.pem");
    auto untrusted = ntrip_test(app, settings_json("localhost", caster.port(), "MOUNT", "", "", false, true));
    ASSERT_FALSE(untrusted);
    EXPECT_TRUE(untrusted.error().starts_with("Échec TLS: ")) << untrusted.error();
    EXPECT_NE(untrusted.error().find("certificate verify failed"), std::string::npos) << untrusted.error();
}

// The table of sources over TLS, and a refused certificate, whose text
// names the certificate (the console never retries those).
TEST_F(TlsCaster, SourcetableOverTls)
{
    TestApp app;
    ScriptedCaster caster(tls_answer(
        "SOURCETABLE 200 OK\r\n\r\nSTR;SECURE;Sec;RTCM 3.3;;2;GPS;N;FRA;48;-4;1;0;g;none;B;N;;\r\nENDSOURCETABLE\r\n"));
    auto run = [&](std::string host) {
        auto reply = app::dispatch("ntrip_sourcetable",
            json { { "settings", settings_json(host, caster.port(), "", "u", "p", false, true) } }, app.handle);
        return reply.value_or(app::failure("not dispatched"));
    };
    auto table = run("localhost");
    ASSERT_TRUE(table) << table.error();
    ASSERT_EQ(table->at("mountpoints").size(), 1u);
    EXPECT_EQ(table->at("mountpoints")[0].at("mountpoint"), "SECURE");

    auto refused = run("127.0.0.1");
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().starts_with("Échec TLS: ")) << refused.error();
    EXPECT_NE(refused.error().find("certificate"), std::string::npos) << refused.error();
}

TEST_F(TlsCaster, StreamUploadsGgaInlineBetweenReads)
{
    TestApp app;
    auto received = std::make_shared<std::string>();
    auto received_mutex = std::make_shared<std::mutex>();
    auto client_gone = std::make_shared<std::atomic<bool>>(false);
    // A silent caster after its reply: the loop turns only when a read times
    // out, and each turn may upload the GGA line.
    ScriptedCaster caster(tls_answer("ICY 200 OK\r\n", [received, received_mutex, client_gone](SSL* ssl) {
        char buffer[512];
        auto const until = Clock::now() + 10s;
        while (Clock::now() < until) {
            int n = SSL_read(ssl, buffer, sizeof buffer);
            if (n > 0) {
                std::lock_guard guard(*received_mutex);
                received->append(buffer, static_cast<std::size_t>(n));
            } else if (SSL_get_error(ssl, n) != SSL_ERROR_WANT_READ) {
                *client_gone = true;
                break; // the client went away
            }
        }
    }));
    auto read_received = [&] {
        std::lock_guard guard(*received_mutex);
        return *received;
    };

    ASSERT_TRUE(app::dispatch("ntrip_set_gga", json { { "line", " $GPGGA,1*00 \r\n" } }, app.handle).value());
    auto settings = ntrip::normalizeNtripSettings(
        *ntrip::decode_ntrip_settings(settings_json("localhost", caster.port(), "MOUNT", "", "", true, true)));
    ntrip::StreamTimings timings;
    timings.receive_timeout = 250ms;
    timings.gga_period = 600ms;
    timings.stats_period = 100ms;
    ASSERT_TRUE(ntrip::start_correction_stream(app.handle, settings, timings));
    ASSERT_TRUE(app.sink->wait_for_state("connected")) << app.sink->states();

    auto const started = Clock::now();
    ASSERT_TRUE(eventually(
        [&] {
            std::string const text = read_received();
            std::size_t count = 0;
            for (std::size_t at = 0; (at = text.find("$GPGGA,1*00\r\n", at)) != std::string::npos; ++at)
                ++count;
            return count >= 3;
        },
        5s));
    // Three uploads need at least two full periods.
    EXPECT_GE(Clock::now() - started, 1100ms);
    ASSERT_TRUE(app.sink->wait_until(
        [](auto const& events) {
            for (auto const& e : events)
                if (e.name == "ntrip-stats" && e.payload.at("ggaSentCount").template get<int>() >= 3)
                    return true;
            return false;
        },
        3s));
    ASSERT_TRUE(app::dispatch("ntrip_stop", json::object(), app.handle).value());
    // The stream's worker is detached: let it close its connection (and free
    // what TLS holds) before the test ends, or a leak check at exit sees it.
    EXPECT_TRUE(eventually([&] { return client_gone->load(); }, 5s));
    for (auto const& e : app.sink->named("ntrip-traffic"))
        EXPECT_NE(e.payload.at("direction"), "GGA"); // inline uploads are never announced
    EXPECT_EQ(read_received().find("$GPGGA,1*00\r\n"), 0u); // trimmed, CR LF, nothing before it
}

// A caster that streams but never reads: the inline GGA uploads fill the
// buffers and the next one finds no room. The stream ends with a failure
// (so it can restart) instead of waiting for ever, and Stop ends a blocked
// upload at once, closing the connection.
TEST_F(TlsCaster, AStalledGgaUploadEndsTheStreamAndStopEndsItAtOnce)
{
    auto client_gone = std::make_shared<std::atomic<bool>>(false);
    auto never_reading = [client_gone](SSL* ssl) {
        int const fd = SSL_get_fd(ssl);
        int const small = 4096;
        ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
        std::string const frame("\xd3\x00\x00\x47\xea\x4b", 6); // an empty RTCM frame, to keep the stream alive
        auto const until = Clock::now() + 20s;
        while (Clock::now() < until && SSL_write(ssl, frame.data(), static_cast<int>(frame.size())) > 0) {
            // Peek without reading: the client's bytes stay in the buffers.
            char probe = 0;
            if (::recv(fd, &probe, 1, MSG_PEEK | MSG_DONTWAIT) == 0)
                break;
            std::this_thread::sleep_for(20ms);
        }
        *client_gone = true;
    };
    ntrip::StreamTimings timings;
    timings.receive_timeout = 250ms;
    timings.gga_period = 10ms;
    timings.send_timeout = 800ms;
    // A large position line fills the buffers in a few uploads.
    std::string const gga = "$GPGGA," + std::string(256 * 1024, '0') + "*00";

    for (bool const stop_it : { false, true }) {
        TestApp app;
        client_gone->store(false);
        ScriptedCaster caster(tls_answer("ICY 200 OK\r\n", never_reading));
        ASSERT_TRUE(app::dispatch("ntrip_set_gga", json { { "line", gga } }, app.handle).value());
        auto settings = ntrip::normalizeNtripSettings(
            *ntrip::decode_ntrip_settings(settings_json("localhost", caster.port(), "MOUNT", "", "", true, true)));
        ASSERT_TRUE(ntrip::start_correction_stream(app.handle, settings, timings));
        ASSERT_TRUE(app.sink->wait_for_state("connected")) << app.sink->states();
        if (!stop_it) {
            ASSERT_TRUE(app.sink->wait_for_state("error", 10s)) << app.sink->states();
            auto const message = app.sink->named("ntrip-state").back().payload.at("message").get<std::string>();
            EXPECT_TRUE(message.starts_with("Flux RTCM interrompu: envoi de la position GGA impossible")) << message;
        } else {
            // Let an upload block, then stop: the connection goes at once.
            std::this_thread::sleep_for(300ms);
            auto const stopped = Clock::now();
            ASSERT_TRUE(app::dispatch("ntrip_stop", json::object(), app.handle).value());
            EXPECT_TRUE(eventually([&] { return client_gone->load(); }, 5s));
            EXPECT_LT(Clock::now() - stopped, 1500ms);
            EXPECT_EQ(app.sink->states(), "connecting/connected/stopped");
        }
        EXPECT_TRUE(eventually([&] { return client_gone->load(); }, 5s));
    }
}

}
