// The Signal K stream as a client meets it, and what the hub announces on
// the network as the servers and the network switch change.

#include <gtest/gtest.h>

#include <mutex>
#include <sstream>

#include "sharing_test_support.h"

namespace {

using namespace sharing_test;

// Records what the hub asks to announce; stands in for the system's
// responder, which its own tests meet for real.
class RecordingAnnouncer final : public sharing::ServiceAnnouncer {
public:
    // Each call replaces the whole list, so an empty list means nothing is announced now. The lock
    // lets a test poll services() even if the hub announces from another thread.
    void announce(std::string name, std::vector<sharing::AnnouncedService> services) override
    {
        std::lock_guard guard(m_mutex);
        m_name = std::move(name);
        m_services = std::move(services);
    }
    json state() const override { return { { "available", true }, { "announced", false } }; }
    // The callback is dropped because the state above is constant, so there is never a change to
    // report.
    void on_change(std::function<void()>) override { }

    // Hands out a copy made under the lock, so a caller can index it while a later announcement
    // replaces the list.
    std::vector<sharing::AnnouncedService> services() const
    {
        std::lock_guard guard(m_mutex);
        return m_services;
    }

private:
    mutable std::mutex m_mutex;
    std::string m_name;
    std::vector<sharing::AnnouncedService> m_services;
};

// A started hub on real transports, with its announcer replaced by the recorder. The hub owns the
// recorder, so `announcer` is valid only as long as `hub` is. `hub` is declared last and thus
// destroyed first, before this struct lets go of `events`.
struct SignalKHub {
    explicit SignalKHub(json const& settings)
    {
        auto recorder = std::make_unique<RecordingAnnouncer>();
        // Taken before the move below, which leaves `recorder` empty.
        announcer = recorder.get();
        hub = std::make_unique<sharing::SharingHub>(app::AppHandle(events, nullptr), sharing::make_sharing_transport(),
            nullptr, sharing::make_sharing_transport(), std::move(recorder));
        hub->start();
        // Refused settings fail the test but do not end it here, as the fatal ASSERT forms cannot
        // be used in a constructor.
        auto applied = hub->set(settings);
        EXPECT_TRUE(applied) << applied.error();
    }
    json signalk() const { return hub->state()["signalk"]; }

    std::shared_ptr<Events> events = std::make_shared<Events>();
    RecordingAnnouncer* announcer = nullptr;
    std::unique_ptr<sharing::SharingHub> hub;
};

// Empty text gives no lines. A last line that was cut short is parsed too, and makes the parser
// throw.
std::vector<json> json_lines(std::string const& text)
{
    std::vector<json> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        // getline removes the LF only, so the CR of a CR LF ending must still be there. JSON
        // counts it as white space, so the line is parsed untrimmed.
        EXPECT_TRUE(line.ends_with('\r')) << line;
        lines.push_back(json::parse(line));
    }
    return lines;
}

TEST(SharingSignalK, ClientsGetOneDeltaALineWhileNmeaClientsGetSentences)
{
    std::uint16_t const base = free_port_base();
    // The second port is 40 above the first, clear of the run of 21 ports the NMEA server may try
    // from its base, so the two servers do not compete for one.
    SignalKHub hub({ { "tcp", { { "port", base } } }, { "signalk", { { "port", base + 40 } } } });
    // Fatal, because an inactive server has a null port and the conversion below would throw.
    ASSERT_EQ(hub.signalk()["active"], true) << hub.signalk().dump();
    std::uint16_t const port = hub.signalk()["port"];
    TcpClient signalk(port);
    TcpClient nmea(hub.hub->state()["tcp"]["port"].get<std::uint16_t>());
    ASSERT_TRUE(signalk.connected() && nmea.connected());
    // A connection succeeds as soon as the system queues it, before the hub has accepted it.
    // Sentences fed in that gap could miss the client.
    ASSERT_TRUE(eventually([&] { return hub.signalk()["clients"].size() == 1; })) << hub.signalk().dump();
    // Both servers have taken their client before the antenna speaks.
    ASSERT_TRUE(eventually([&] { return hub.hub->state()["tcp"]["clients"].size() == 1; }))
        << hub.hub->state()["tcp"].dump();

    std::string const gga = checked("GNGGA,123519.00,4807.038,N,01131.000,E,4,12,0.7,545.4,M,46.9,M,1.0,0000");
    std::string const hdt = checked("GNHDT,271.5,T");
    // Heading 271.5, pitch -2.3 and roll 4.7 in degrees; the TCP tests show the last two reaching
    // NMEA clients as an IIXDR sentence.
    std::string const attitude = checked("PFEC,GPatt,271.5,-2.3,4.7");
    // The antenna's own lines and sentences Signal K has no path for give
    // no delta; a sentence cut across two reads gives one.
    std::string const stream = "SL INFO fw=1.4.2\r\n" + gga + checked("GPGSV,1,1,01,05,40,083,46") + hdt + attitude;
    // The first line takes 18 bytes, so the cut at 25 falls 7 bytes into the GGA sentence.
    feed(*hub.hub, stream.substr(0, 25));
    feed(*hub.hub, stream.substr(25));

    // Counts line ends, as the length of the deltas is not known here. The text builds up over the
    // rounds, so earlier deltas are counted again.
    ASSERT_TRUE(eventually([&] {
        std::string const& text = signalk.read_until(1, 50ms);
        return std::count(text.begin(), text.end(), '\n') >= 3;
    })) << signalk.text();
    auto const deltas = json_lines(signalk.text());
    // One each for GGA, HDT and the attitude, which makes the indexing below valid.
    ASSERT_EQ(deltas.size(), 3u) << signalk.text();
    std::vector<std::string> first_paths;
    first_paths.reserve(deltas.size());
    for (auto const& delta : deltas)
        first_paths.push_back(delta["updates"][0]["values"][0]["path"]);
    EXPECT_EQ(first_paths,
        (std::vector<std::string> { "navigation.position", "navigation.headingTrue", "navigation.attitude" }));
    // Signal K gives angles in radians: 271.5 degrees become about 4.7386.
    EXPECT_NEAR(deltas[1]["updates"][0]["values"][0]["value"].get<double>(), 271.5 * std::numbers::pi / 180, 1e-9);

    std::string const& sentences = nmea.read_until(gga.size() + hdt.size());
    // Only the beginning is compared, since the sentence made from the attitude line may follow.
    // GSV is in it: NMEA clients get a sentence that gave no delta.
    EXPECT_TRUE(sentences.starts_with(gga + checked("GPGSV,1,1,01,05,40,083,46") + hdt)) << sentences;
    EXPECT_EQ(sentences.find('{'), std::string::npos);
    EXPECT_TRUE(eventually([&] { return hub.signalk()["sentencesSent"] == 3; })) << hub.signalk().dump();
}

TEST(SharingSignalK, TurnedOffItListensNowhere)
{
    std::uint16_t const base = free_port_base();
    SignalKHub hub({ { "tcp", { { "port", base } } }, { "signalk", { { "port", base + 40 }, { "enabled", false } } } });
    EXPECT_EQ(hub.signalk()["active"], false);
    // Null rather than the configured number, so a reader of the state cannot take the setting for
    // an open port.
    EXPECT_EQ(hub.signalk()["port"], nullptr);
    TcpClient refused(base + 40);
    EXPECT_FALSE(refused.connected());
    EXPECT_EQ(hub.hub->state()["settings"]["signalk"]["enabled"], false);
}

// Listening on every interface: only in a network of its own
// (in_private_network.sh).
TEST(SharingInPrivateNetworkAnnounced, BothServersOnlyWhileSharedOnTheNetwork)
{
    if (!std::getenv("STELO_PRIVATE_NETWORK"))
        GTEST_SKIP() << "run by in_private_network.sh";
    std::uint16_t const base = free_port_base();
    // Another program holds the Signal K port: the announcement names the
    // one found instead.
    int const holder = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(base + 40));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Bound before the hub starts, so the hub's own attempt on this port fails and it has to look
    // further.
    ASSERT_EQ(::bind(holder, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(holder, 1), 0);

    SignalKHub hub({ { "tcp", { { "port", base } } }, { "signalk", { { "port", base + 40 } } } });
    // The settings above do not mention the network switch, so both servers run on loopback only.
    EXPECT_TRUE(hub.announcer->services().empty()) << "announced from loopback";
    EXPECT_EQ(hub.signalk()["fallback"], true);
    std::uint16_t const signalk_port = hub.signalk()["port"];
    EXPECT_NE(signalk_port, base + 40);

    ASSERT_TRUE(hub.hub->set({ { "network", true } }));
    std::uint16_t const nmea_port = hub.hub->state()["tcp"]["port"];
    // Fatal, because the lines below index both entries. They also fix the order: NMEA first,
    // Signal K second.
    ASSERT_TRUE(eventually([&] { return hub.announcer->services().size() == 2; }));
    auto const services = hub.announcer->services();
    EXPECT_EQ(services[0].type, "_nmea-0183._tcp");
    EXPECT_EQ(services[0].port, nmea_port);
    EXPECT_EQ(services[1].type, "_signalk-tcp._tcp");
    // The port is read again after the switch instead of reusing `signalk_port`, so the check
    // holds even if the server moved when it began to listen on the network.
    EXPECT_EQ(services[1].port, hub.signalk()["port"]);
    EXPECT_NE(std::find(services[1].txt.begin(), services[1].txt.end(), "swname=Corvel Stelo"), services[1].txt.end());

    // The Signal K server off: only the NMEA one stays announced.
    ASSERT_TRUE(hub.hub->set({ { "signalk", { { "enabled", false } } } }));
    ASSERT_TRUE(eventually([&] { return hub.announcer->services().size() == 1; }));
    EXPECT_EQ(hub.announcer->services()[0].type, "_nmea-0183._tcp");

    // The NMEA server stays enabled, so the list can only empty because of the network switch.
    ASSERT_TRUE(hub.hub->set({ { "network", false } }));
    EXPECT_TRUE(eventually([&] { return hub.announcer->services().empty(); }));
    ::close(holder);
}

}
