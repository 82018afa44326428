/*
 * Checks how a caster's first reply line becomes a verdict, first on the classifier alone and then
 * through the ntrip_test command over loopback connections. A scripted caster plays the server on
 * a port of its own, and the command's result is compared with the exact text the user would read.
 * Further tests pin the request sent, the failures before any reply, and the time limits, where
 * both a lower and an upper bound show which limit ended the wait.
 */
#include <gtest/gtest.h>

#include "app/command_table.h"
#include "ntrip/caster_stream.h"
#include "ntrip_test_support.h"

namespace {

using namespace ntrip_test;
using namespace std::string_literals;

TEST(ClassifyCasterReply, FirstMatchingTestDecides)
{
    struct Case {
        char const* line;
        char const* error; // nullptr: accepted
    };
    // Lines that fit two tests fix the order: "ERROR 403 or 404?" is a 403, and "SOURCETABLE 200
    // OK" is refused despite its 200. A code counts anywhere in the line, as in "Hello caster
    // 401", while "HTTP/2 200" matches no accepted form and is quoted back whole.
    Case const cases[] = {
        { "ICY 200 OK", nullptr },
        { "HTTP/1.1 200 OK", nullptr },
        { "HTTP/1.0 200 OK", nullptr },
        { "icy 200 ok", nullptr },
        { "http/1.1 200 ok", nullptr },
        { "", "Aucune réponse du caster" },
        { "HTTP/1.0 401 Unauthorized", "Identifiants NTRIP refusés" },
        { "ERROR - Bad Password: unauthorized", "Identifiants NTRIP refusés" },
        { "HTTP/1.1 403 Forbidden", "Accès refusé par le prestataire" },
        { "ERROR 403 or 404?", "Accès refusé par le prestataire" },
        { "HTTP/1.1 404 Not Found", "Mountpoint introuvable" },
        { "SOURCETABLE 200 OK", "Mountpoint non sélectionné par le caster" },
        { "HTTP/2 200", "Réponse caster inattendue: HTTP/2 200" },
        { "Hello caster 401", "Identifiants NTRIP refusés" },
        { "What is this", "Réponse caster inattendue: What is this" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.line);
        auto verdict = ntrip::classifyCasterReply(c.line);
        if (c.error) {
            ASSERT_FALSE(verdict);
            EXPECT_EQ(verdict.error(), c.error);
        } else {
            EXPECT_TRUE(verdict) << verdict.error();
        }
    }
}

// An unknown command leaves the reply empty; it is recorded as a failure and turned into an error
// result, so callers always have a result to test. EXPECT is used because ASSERT cannot return
// from a function with a value.
app::CommandResult run_test_command(TestApp& app, json settings)
{
    auto reply = app::dispatch("ntrip_test", json { { "settings", std::move(settings) } }, app.handle);
    EXPECT_TRUE(reply.has_value());
    return reply.value_or(app::failure("not dispatched"));
}

// Every reply class over a real loopback connection, through the command.
TEST(NtripTestCommand, ReplyClassesFromScriptedCaster)
{
    std::string const long_line = std::string(300, 'x');
    struct Case {
        char const* name;
        std::string reply;
        std::string expected; // success text or failure text
        bool accepted;
    };
    // The s suffix keeps the zero byte after \xD3, where a plain literal would end. In the
    // 300-byte row the two leading carriage returns are dropped first: counted, they would leave
    // 254 x's instead of 256. In the garbage row each invalid byte becomes one U+FFFD, three bytes
    // in UTF-8, and "zz" stays. A line of blanks counts as no reply.
    Case const cases[] = {
        { "ICY", "ICY 200 OK\r\n\xD3\x00"s, "Connexion acceptée par le caster", true },
        { "HTTP/1.1 with headers", "HTTP/1.1 200 OK\r\nContent-Type: gnss/data\r\n\r\n",
            "Connexion acceptée par le caster", true },
        { "HTTP/1.0", "HTTP/1.0 200 OK\r\n", "Connexion acceptée par le caster", true },
        { "lower case", "icy 200 ok\r\n", "Connexion acceptée par le caster", true },
        { "401", "HTTP/1.0 401 Unauthorized\r\n", "Identifiants NTRIP refusés", false },
        { "403", "HTTP/1.1 403 Forbidden\r\n\r\n", "Accès refusé par le prestataire", false },
        { "403 and 404", "ERROR 403 404\r\n", "Accès refusé par le prestataire", false },
        { "404", "HTTP/1.1 404 Not Found\r\n\r\n", "Mountpoint introuvable", false },
        { "source table", "SOURCETABLE 200 OK\r\nServer: x\r\n\r\nSTR;A;\r\nENDSOURCETABLE\r\n",
            "Mountpoint non sélectionné par le caster", false },
        { "HTTP/2", "HTTP/2 200\r\n\r\n", "Réponse caster inattendue: HTTP/2 200", false },
        // Carriage returns are not counted in the 256 kept bytes.
        { "300-byte line", "\r\r" + long_line + "\r\n", "Réponse caster inattendue: " + std::string(256, 'x'), false },
        { "binary garbage", std::string("\xFF\xFEzz\r\n", 6), "Réponse caster inattendue: \xEF\xBF\xBD\xEF\xBF\xBDzz",
            false },
        { "blank line", "   \r\n", "Aucune réponse du caster", false },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        TestApp app;
        ScriptedCaster caster(answer(c.reply));
        auto result = run_test_command(app, settings_json("127.0.0.1", caster.port()));
        if (c.accepted) {
            ASSERT_TRUE(result) << result.error();
            EXPECT_EQ(*result, json(c.expected));
        } else {
            ASSERT_FALSE(result);
            EXPECT_EQ(result.error(), c.expected);
        }
        EXPECT_TRUE(app.sink->events().empty()); // the test command emits nothing
    }
}

TEST(NtripTestCommand, CasterClosingAtOnceAndSilentCaster)
{
    TestApp app;
    {
        ScriptedCaster closing([](CasterConnection& c) { c.close(); });
        auto const started = Clock::now();
        auto result = run_test_command(app, settings_json("127.0.0.1", closing.port()));
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error(), "Aucune réponse du caster");
        // A close must be noticed at once, not after the read time-out that the silent caster
        // below runs into.
        EXPECT_LT(Clock::now() - started, 3s);
    }
    {
        // The caster would hold on for 8 s, so a return before that comes from the client's own
        // limit, and one before 4.5 s would mean it gave up early.
        ScriptedCaster silent([](CasterConnection& c) { c.receive_for(8s); });
        auto const started = Clock::now();
        auto result = run_test_command(app, settings_json("127.0.0.1", silent.port()));
        auto const waited = Clock::now() - started;
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error(), "Aucune réponse du caster");
        EXPECT_GE(waited, 4500ms);
        EXPECT_LT(waited, 8s);
    }
}

TEST(NtripTestCommand, RequestTextAsTheCasterReceivesIt)
{
    struct Case {
        char const* name;
        std::string mount, user, password;
        std::string expected_first_line;
        char const* expected_authorization; // nullptr: no such line
    };
    // User and password are trimmed, then joined by a colon and encoded, so a password alone still
    // gives a header, for ":pw". Only when both are empty is the line left out. The mountpoint
    // loses its blanks and leading slashes, and the request adds a single one.
    Case const cases[] = {
        { "no credentials", "MOUNT", "", "", "GET /MOUNT HTTP/1.1", nullptr },
        { "password alone", "MOUNT", "", "pw", "GET /MOUNT HTTP/1.1", "Authorization: Basic OnB3" },
        { "trimmed credentials", "MOUNT", "  user ", " pass\t", "GET /MOUNT HTTP/1.1",
            "Authorization: Basic dXNlcjpwYXNz" },
        { "normalised mountpoint", " //AUTO ", "", "", "GET /AUTO HTTP/1.1", nullptr },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        TestApp app;
        ScriptedCaster caster(answer("ICY 200 OK\r\n"));
        auto result = run_test_command(app, settings_json("127.0.0.1", caster.port(), c.mount, c.user, c.password));
        ASSERT_TRUE(result) << result.error();
        ASSERT_EQ(caster.requests().size(), 1u);
        std::string const request = caster.requests()[0];
        // The whole text is compared, so an extra header, another order or a missing blank line at
        // the end fails too.
        std::string expected = c.expected_first_line + "\r\n"
            + "Host: 127.0.0.1\r\n" // never the port
              "Ntrip-Version: Ntrip/2.0\r\n"
              "User-Agent: NTRIP CorvelStelo/1.0\r\n"
              "Accept: */*\r\n"
              "Connection: keep-alive\r\n";
        if (c.expected_authorization)
            expected += std::string(c.expected_authorization) + "\r\n";
        expected += "\r\n";
        EXPECT_EQ(request, expected);
    }
}

TEST(NtripTestCommand, ConnectionFailures)
{
    TestApp app;
    // ".invalid" can never resolve.
    auto unknown = run_test_command(app, settings_json("no-such-caster.invalid", 2101));
    ASSERT_FALSE(unknown);
    EXPECT_EQ(unknown.error(), "Serveur introuvable");

    // A port that was just free: nobody listens there.
    int port = 0;
    {
        // The probe is gone at the end of this block and only its port number remains, so the
        // connection below is refused.
        ScriptedCaster probe([](CasterConnection&) {});
        port = probe.port();
    }
    auto refused = run_test_command(app, settings_json("127.0.0.1", port));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "Connexion impossible au caster: Connection refused");

    // Both host and mountpoint are missing here; the message shows that the host is checked first,
    // and that a blank one counts as missing.
    auto invalid = run_test_command(app, settings_json(" ", 2101, ""));
    ASSERT_FALSE(invalid);
    EXPECT_EQ(invalid.error(), "Serveur NTRIP manquant");

    // This one fails while the argument is decoded, so the message names the command, the argument
    // and the member.
    json bad = settings_json("127.0.0.1", 2101);
    bad["port"] = 70000;
    auto refused_arg = run_test_command(app, bad);
    ASSERT_FALSE(refused_arg);
    EXPECT_EQ(refused_arg.error(),
        "ntrip_test: invalid argument \"settings\": integer out of range 0 to 65535 for member \"port\"");
    EXPECT_TRUE(app.sink->events().empty());
}

TEST(NtripTestCommand, TlsAgainstPlainCasterFails)
{
    TestApp app;
    // A plain caster answers the ClientHello as it would a bad request.
    ScriptedCaster plain([](CasterConnection& c) {
        // Takes in the ClientHello before answering, then keeps the connection open, so that the
        // handshake fails on the plain text and not on a close.
        c.receive_for(300ms);
        c.send("HTTP/1.0 400 Bad Request\r\n\r\n");
        c.wait_peer_closed(5s);
    });
    auto result = run_test_command(app, settings_json("127.0.0.1", plain.port(), "MOUNT", "", "", false, true));
    ASSERT_FALSE(result);
    EXPECT_TRUE(result.error().starts_with("Échec TLS: ")) << result.error();
}

}

namespace {

// A listener that never accepts and whose queue is full: the kernel drops
// further SYNs, so a connect there neither succeeds nor is refused.
TEST(NtripTestCommand, AddressThatNeverAnswersTimesOutAfterFiveSeconds)
{
    int const listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Bound to port 0, the listener gets a free port from the kernel; getsockname writes it back
    // into address for the fillers and the settings.
    socklen_t length = sizeof address;
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(listener, 0), 0);
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
    std::vector<int> fillers;
    // Non-blocking connects return at once, and four of them overfill a queue of length 0. They
    // stay open until the wait has been measured, to keep it full.
    for (int i = 0; i < 4; ++i) {
        int const fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        (void)::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
        fillers.push_back(fd);
    }
    std::this_thread::sleep_for(100ms);

    TestApp app;
    auto const started = Clock::now();
    auto result = app::dispatch(
        "ntrip_test", json { { "settings", settings_json("127.0.0.1", ntohs(address.sin_port)) } }, app.handle)
                      .value();
    auto const waited = Clock::now() - started;
    // Closed before the assertions, since a failed ASSERT leaves the test at once.
    for (int fd : fillers)
        ::close(fd);
    ::close(listener);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "Connexion impossible au caster: Connection timed out");
    EXPECT_GE(waited, 4900ms);
    EXPECT_LT(waited, 7s);
}

// The reply's body comes in chunks exactly when chunked is the last coding.
TEST(CasterReplyHeaders, ChunkedTransferEncoding)
{
    struct Case {
        char const* line;
        bool chunked;
    };
    // Name and value ignore case, and blanks around the value are dropped. The last two rows rule
    // out a search for "chunked" alone and a match on the end of a longer name.
    Case const cases[] = {
        { "Transfer-Encoding: chunked", true },
        { "transfer-encoding:CHUNKED  ", true },
        { "Transfer-Encoding: gzip, chunked", true },
        { "Transfer-Encoding: identity", false },
        { "Content-Type: chunked", false },
        { "X-Transfer-Encoding: chunked", false },
    };
    for (auto const& c : cases)
        EXPECT_EQ(ntrip::isChunkedEncodingHeader(c.line), c.chunked) << c.line;
}

}

namespace {

// A caster that sends its reply a byte at a time, each well within the
// read time-out: the test as a whole still ends at its limit, and the
// attempt lets go of the connection soon after.
TEST(NtripTestCommand, ACasterAnsweringByteByByteEndsTheTestAtItsLimit)
{
    auto gone = std::make_shared<std::atomic<bool>>(false);
    ScriptedCaster slow([gone](CasterConnection& c) {
        c.read_request();
        std::string const reply = "ICY 200 OK\r\n";
        // Stops two short of the 12 bytes, so the line end never goes out and the line stays
        // incomplete. At 300 ms a byte the ten others would take 3 s, three times the limit.
        for (std::size_t k = 0; k + 2 < reply.size() && !c.stopping(); ++k) {
            if (!c.send(reply.substr(k, 1)))
                break;
            // Serves as the pause between bytes and notices at once when the client leaves.
            if (c.wait_peer_closed(300ms))
                break;
        }
        *gone = c.wait_peer_closed(5s);
    });
    auto const settings
        = ntrip::normalizeNtripSettings(*ntrip::decode_ntrip_settings(settings_json("127.0.0.1", slow.port())));
    auto const started = Clock::now();
    // Called directly, because the limit is a parameter here and 1 s keeps the test short.
    auto const tested = ntrip::test_caster(settings, 1s);
    auto const waited = Clock::now() - started;
    ASSERT_FALSE(tested);
    EXPECT_EQ(tested.error(), "Le caster n'a pas répondu en 1 s");
    EXPECT_GE(waited, 1s);
    EXPECT_LT(waited, 1500ms);
    // The connection may close only after test_caster has returned, so this is waited for.
    EXPECT_TRUE(eventually([&] { return gone->load(); }, 5s));
    // The command itself never runs on the window's thread.
    for (auto const& command : app::command_table())
        if (command.name == "ntrip_test")
            EXPECT_EQ(command.runs_on, app::RunsOn::OwnThread);
}

}
