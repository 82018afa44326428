// What needs a network of its own: the usual port taken by another
// program, the switch to the boat's network, the broadcast. Run by
// in_private_network.sh (loopback and share0, 10.77.0.1/24).

#include <gtest/gtest.h>

#include <cstdlib>

#include "sharing_test_support.h"

namespace {

using namespace sharing_test;

// checked() ends the sentence with its checksum and CR LF, so GGA.size() is its full length on the
// wire and the tests can compare received bytes with it directly.
std::string const GGA = checked("GNGGA,123519.00,4807.038,N,01131.000,E,4,12,0.7,545.4,M,46.9,M,1.0,0000");
constexpr char const* DUMMY_ADDRESS = "10.77.0.1";

// Each test here takes fixed ports or expects share0 to exist, so none of them can run on an
// ordinary machine's network.
class SharingInPrivateNetwork : public ::testing::Test {
protected:
    void SetUp() override
    {
        // GTEST_SKIP returns from SetUp and the test body is then not run. Only the variable's
        // presence counts: an empty value also lets the tests go on.
        if (!std::getenv("STELO_PRIVATE_NETWORK"))
            GTEST_SKIP() << "run by in_private_network.sh";
    }
};

// Returns a connected descriptor that the caller must close, or -1 when the connection fails. The
// tests use the sign alone: below 0 means that nothing accepted at that address.
int connect_to(char const* address, std::uint16_t port)
{
    int const fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in to {};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    ::inet_pton(AF_INET, address, &to.sin_addr);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

TEST_F(SharingInPrivateNetwork, TheUsualPortHeldByAnotherProgramGivesTheNextOne)
{
    // Another server (a Signal K server, say) on every interface.
    int const other = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // The address stays zero, which is INADDR_ANY, so this bind takes port 10110 on loopback as
    // well as on share0. It must come before the Hub is built, because the hub starts its server
    // in its constructor.
    sockaddr_in any {};
    any.sin_family = AF_INET;
    any.sin_port = htons(10110);
    ASSERT_EQ(::bind(other, reinterpret_cast<sockaddr*>(&any), sizeof any), 0);
    ASSERT_EQ(::listen(other, 1), 0);
    Hub hub;
    // One port up from the one taken: 10110 is held, so 10111 is served and the state marks it as
    // a fallback.
    EXPECT_EQ(hub.tcp()["port"], 10111);
    EXPECT_EQ(hub.tcp()["fallback"], true);
    TcpClient client(10111);
    ASSERT_TRUE(client.connected());
    // connect() can succeed while the connection still waits in the listen queue. Feeding before
    // the hub counts the client could send the sentence to nobody.
    ASSERT_TRUE(eventually([&] { return hub.clients() == 1; }));
    feed(*hub.hub, GGA);
    EXPECT_EQ(client.read_until(GGA.size()), GGA);
    ::close(other);
}

TEST_F(SharingInPrivateNetwork, TheBoatsNetworkIsReachedOnlyWhileTheSwitchIsOn)
{
    Hub hub;
    EXPECT_LT(connect_to(DUMMY_ADDRESS, 10110), 0) << "loopback only by default";
    EXPECT_EQ(
        hub.hub->state()["addresses"], json::array({ { { "interface", "share0" }, { "address", DUMMY_ADDRESS } } }));

    // The same hub is widened while it runs. The port must stay 10110, with no fallback to 10111,
    // although the server already held it on loopback.
    auto on = hub.hub->set(json { { "network", true } });
    ASSERT_TRUE(on);
    EXPECT_EQ((*on)["tcp"]["port"], 10110);
    int const remote = connect_to(DUMMY_ADDRESS, 10110);
    ASSERT_GE(remote, 0);
    TcpClient local(10110);
    ASSERT_TRUE(local.connected());
    ASSERT_TRUE(eventually([&] { return hub.clients() == 2; }));
    auto const clients = hub.tcp()["clients"];
    EXPECT_TRUE(std::any_of(clients.begin(), clients.end(), [](json const& c) {
        return c["address"] == DUMMY_ADDRESS;
    })) << clients.dump();

    // Off again: the client from the network goes, this machine's stays.
    ASSERT_TRUE(hub.hub->set(json { { "network", false } }));
    // Two clients were counted before the switch went off, so waiting for exactly one shows that
    // the loopback client was not dropped along with the other.
    EXPECT_TRUE(eventually([&] { return hub.clients() == 1; }));
    EXPECT_LT(connect_to(DUMMY_ADDRESS, 10110), 0);
    ::close(remote);
}

TEST_F(SharingInPrivateNetwork, BroadcastCarriesWholeSentencesInDatagramsOfAtMost1472Bytes)
{
    int const receiver = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    int const one = 1;
    ::setsockopt(receiver, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    // The receiver is bound before the hub exists, since a datagram sent to a port without a
    // socket is lost and not sent again.
    sockaddr_in any {};
    any.sin_family = AF_INET;
    any.sin_port = htons(2000);
    ASSERT_EQ(::bind(receiver, reinterpret_cast<sockaddr*>(&any), sizeof any), 0);

    Hub hub(json { { "udp", { { "enabled", true }, { "interface", "share0" }, { "port", 2000 } } } });
    auto const udp = hub.hub->state()["udp"];
    ASSERT_TRUE(udp["active"]) << udp.dump();
    EXPECT_EQ(udp["destination"], (json { { "address", "10.77.0.255" }, { "port", 2000 } }));
    EXPECT_EQ(
        hub.hub->state()["interfaces"], json::array({ { { "name", "share0" }, { "broadcast", "10.77.0.255" } } }));

    // 40 sentences of 76 bytes in one chunk: three datagrams.
    std::string chunk;
    // At most 19 of these sentences fit in 1472 bytes, so 40 of them go as 19 + 19 + 2.
    for (int i = 0; i < 40; ++i)
        chunk += GGA;
    feed(*hub.hub, chunk);
    std::string got;
    while (got.size() < chunk.size()) {
        // A lost datagram ends the test after 3 s with the count received so far, instead of
        // blocking in recv() for good.
        pollfd p { receiver, POLLIN, 0 };
        ASSERT_GT(::poll(&p, 1, 3000), 0) << "received " << got.size() << " of " << chunk.size();
        // Larger than any UDP payload, so a datagram over the limit arrives uncut and fails the
        // size check below.
        char datagram[65536];
        auto const size = ::recv(receiver, datagram, sizeof datagram, 0);
        ASSERT_GT(size, 0);
        EXPECT_LE(std::size_t(size), sharing::MAX_DATAGRAM_BYTES);
        EXPECT_EQ(std::size_t(size) % GGA.size(), 0u) << "whole sentences only";
        got.append(datagram, std::size_t(size));
    }
    EXPECT_EQ(got, chunk);
    // The counter is polled because the datagrams can be received before the state shows them as
    // sent.
    EXPECT_TRUE(eventually([&] { return hub.hub->state()["udp"]["datagramsSent"] == 3; }, 2000ms));
    ::close(receiver);
}

}
