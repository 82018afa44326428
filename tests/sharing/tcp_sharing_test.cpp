// The TCP server as clients meet it: what arrives, what a client's own
// sending does, a client that stops reading, a port already taken.

#include <gtest/gtest.h>

#include <sys/socket.h>

#include <fstream>

#include "sharing_test_support.h"

namespace {

using namespace sharing_test;

std::string const GGA = checked("GNGGA,123519.00,4807.038,N,01131.000,E,4,12,0.7,545.4,M,46.9,M,1.0,0000");
std::string const HDT = checked("GNHDT,271.5,T");

TEST(SharingTcp, ClientsGetTheSelectedSentencesAndWhatTheySendGoesNowhere)
{
    Hub hub;
    ASSERT_TRUE(hub.tcp()["active"]) << hub.tcp().dump();
    EXPECT_EQ(hub.tcp()["listening"], (json::array({ { { "address", "127.0.0.1" }, { "port", hub.port() } } })));
    TcpClient reader(hub.port());
    TcpClient talker(hub.port());
    ASSERT_TRUE(reader.connected() && talker.connected());
    ASSERT_TRUE(eventually([&] { return hub.clients() == 2; }));

    // A client that sends junk is read and ignored, and stays connected.
    std::string junk(200'000, 'x');
    junk += "\r\nCONFIG_SET reset_defaults=true save=true\r\n";
    ASSERT_EQ(::send(talker.fd(), junk.data(), junk.size(), MSG_NOSIGNAL), ssize_t(junk.size()));

    std::string const stream = "SL INFO fw=1.4.2\r\n" + GGA + checked("PMMCR,1,2,3") + "$GPHDT,1.0,T*00\r\n"
        + checked("PFEC,GPatt,271.5,-2.3,4.7") + HDT;
    std::string const expected = GGA + checked("IIXDR,A,-2.3,D,PTCH,A,4.7,D,ROLL") + HDT;
    // Cut anywhere, the stream gives the same sentences.
    feed(*hub.hub, stream.substr(0, 30));
    feed(*hub.hub, stream.substr(30));
    EXPECT_EQ(reader.read_until(expected.size()), expected);
    EXPECT_EQ(talker.read_until(expected.size()), expected);
    EXPECT_TRUE(eventually([&] { return hub.tcp()["bytesSent"] == 2 * expected.size(); }, 2000ms)) << hub.tcp().dump();
    EXPECT_EQ(hub.clients(), 2u);
    EXPECT_EQ(hub.hub->state()["sentencesShared"], 3);
}

TEST(SharingTcp, AClientThatStopsReadingIsDroppedAndTheOthersGetEverything)
{
    Hub hub;
    // A small receive buffer, so the backlog builds on our side quickly.
    TcpClient sleeper(hub.port(), 4096);
    TcpClient reader(hub.port());
    ASSERT_TRUE(eventually([&] { return hub.clients() == 2; }));

    std::string expected;
    // Far more than the backlog and the system's buffers hold, at ten
    // times a fast link's pace.
    for (int i = 0; i < 26'000; ++i)
        expected += checked("GNGGA,123519.00,4807.038,N,01131.000,E,4,12,0.7,545.4,M,46.9,M,1.0," + std::to_string(i));
    std::thread read_all([&] { reader.read_until(expected.size(), 20s); });
    for (std::size_t at = 0; at < expected.size(); at += 1000) {
        feed(*hub.hub, expected.substr(at, 1000));
        std::this_thread::sleep_for(1ms);
    }
    read_all.join();
    EXPECT_EQ(reader.text().size(), expected.size());
    EXPECT_TRUE(reader.text() == expected);
    EXPECT_TRUE(eventually([&] { return hub.clients() == 1; })) << hub.tcp().dump();
    EXPECT_EQ(hub.tcp()["clientsDropped"], 1);
    // What the sleeper got before it was dropped is a beginning of the stream.
    EXPECT_TRUE(sleeper.closed_within(3s));
    EXPECT_LT(sleeper.text().size(), expected.size());
    EXPECT_EQ(expected.compare(0, sleeper.text().size(), sleeper.text()), 0);
}

TEST(SharingTcp, ThirtyTwoClientsAtMost)
{
    Hub hub;
    std::vector<std::unique_ptr<TcpClient>> clients;
    for (std::size_t i = 0; i < sharing::MAX_TCP_CLIENTS + 1; ++i)
        clients.push_back(std::make_unique<TcpClient>(hub.port()));
    ASSERT_TRUE(eventually([&] { return hub.clients() == sharing::MAX_TCP_CLIENTS; }));
    // The one too many is closed; the others stay.
    EXPECT_TRUE(clients.back()->closed_within(2s));
    feed(*hub.hub, GGA);
    EXPECT_EQ(clients.front()->read_until(GGA.size()), GGA);
    EXPECT_EQ(hub.clients(), sharing::MAX_TCP_CLIENTS);
}

// A listener of this test's on 127.0.0.1:`port`; false when it is taken.
bool hold(std::uint16_t port, std::vector<int>& held)
{
    int const fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // The port the hub left may hold its closed connections for a while.
    int const one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 1) != 0) {
        ::close(fd);
        return false;
    }
    held.push_back(fd);
    return true;
}

TEST(SharingTcp, ATakenPortGivesTheNextFreeOneAndNoneFreeIsSaid)
{
    std::vector<int> held;
    std::uint16_t base = free_port_base();
    // Some run of 21 ports is free: hold the chosen one only, then all.
    while (!hold(base, held))
        base = static_cast<std::uint16_t>(base + 50);
    Hub hub(json { { "tcp", { { "port", base } } } });
    EXPECT_TRUE(hub.tcp()["fallback"]);
    EXPECT_GT(hub.port(), base);
    EXPECT_LE(hub.port(), base + sharing::PORT_FALLBACK_SPAN);
    TcpClient client(hub.port());
    EXPECT_TRUE(client.connected());

    ASSERT_TRUE(hub.hub->set(json { { "tcp", { { "enabled", false } } } }));
    for (std::uint16_t p = base + 1; p <= base + sharing::PORT_FALLBACK_SPAN; ++p)
        hold(p, held);
    ASSERT_EQ(held.size(), std::size_t(sharing::PORT_FALLBACK_SPAN) + 1) << "ports near " << base << " in use";
    auto state = hub.hub->set(json { { "tcp", { { "enabled", true } } } });
    ASSERT_TRUE(state);
    EXPECT_FALSE((*state)["tcp"]["active"]);
    EXPECT_EQ((*state)["tcp"]["failure"],
        "Port " + std::to_string(base) + " occupé et aucun port libre de " + std::to_string(base + 1) + " à "
            + std::to_string(base + sharing::PORT_FALLBACK_SPAN));
    for (int fd : held)
        ::close(fd);
}

TEST(SharingTcp, ChoicesAreKeptForTheNextStart)
{
    Hub hub(json { { "sentences", { "GGA" } }, { "talkerGp", true } });
    auto const kept = app::preference_file_at((hub.folder / "sharing.json").string());
    sharing::SharingHub again(app::AppHandle(nullptr, nullptr), sharing::make_sharing_transport(), kept.get());
    again.start();
    auto const settings = again.state()["settings"];
    EXPECT_EQ(settings["sentences"], json::array({ "GGA" }));
    EXPECT_EQ(settings["talkerGp"], true);
    EXPECT_EQ(settings["tcp"]["enabled"], true);
}

TEST(SharingTcp, AReplayIsNotSharedUnlessAskedFor)
{
    Hub hub;
    TcpClient client(hub.port());
    ASSERT_TRUE(eventually([&] { return hub.clients() == 1; }));
    hub.hub->link_opened("replay:2026-12-16_10-42-05");
    EXPECT_EQ(hub.hub->state()["paused"], true);
    feed(*hub.hub, GGA);
    hub.hub->set(json { { "shareReplayed", true } });
    EXPECT_EQ(hub.hub->state()["paused"], false);
    feed(*hub.hub, HDT);
    EXPECT_EQ(client.read_until(HDT.size()), HDT);
    hub.hub->set(json { { "shareReplayed", false } });
    hub.hub->link_opened("/dev/ttyUSB0");
    feed(*hub.hub, GGA);
    EXPECT_EQ(client.read_until(HDT.size() + GGA.size()), HDT + GGA);
}

}
