// Paired Bluetooth antennas through BlueZ, against the BlueZ stand-in on a
// private bus: discovery and its live updates, the connection handed over
// as a socket and used by the serial session, the failures a user meets,
// and links offered by anyone other than BlueZ.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <gio/gunixfdlist.h>
#include <sys/socket.h>
#include <thread>

#include "bluez_standin.h"
#include "environment_test_support.h"
#include "lib/bluetooth.h"
#include "lib/serial_port.h"
#include "lib/serial_session.h"
#include "lib/serial_test_support.h"

namespace {

using namespace std::chrono_literals;
using bluez_test::eventually;
using bluez_test::StandIn;

constexpr char const* ANTENNA = "AA:BB:CC:DD:EE:01";
constexpr char const* ANTENNA_PORT = "bluetooth:AA:BB:CC:DD:EE:01";

// A macro and not a function, because GTEST_SKIP and ASSERT_TRUE return from the function they
// stand in: in a helper they would leave only the helper and the test would run on. Missing tools
// skip the test, while a bus that fails to start fails it. It expands to several statements, so it
// can't be the body of an if without braces.
#define REQUIRE_STANDIN(standin)                                                                                       \
    if (!bluez_test::have_tools())                                                                                     \
        GTEST_SKIP() << "python3-dbusmock or dbus-daemon is not installed";                                            \
    ASSERT_TRUE((standin).ok()) << "the private bus did not start"

// Asks for the ports afresh on each call, so it can be polled through eventually(). Joining name,
// label and type into one string lets a single comparison check the three fields and the order of
// the ports.
std::vector<std::string> port_labels()
{
    std::vector<std::string> labels;
    for (auto const& port : app::bluetooth_ports(app::system_bluetooth()))
        labels.push_back(port.name + " | " + port.label + " | " + port.port_type);
    return labels;
}

TEST(BluetoothDiscovery, ListsPairedSerialAntennasAndFollowsPairingAndRemoval)
{
    StandIn standin;
    REQUIRE_STANDIN(standin);
    standin.add_adapter();
    standin.add_antenna("aa:bb:cc:dd:ee:01", "Stelo B3"); // listed, its address in capitals
    standin.add_antenna("AA:BB:CC:DD:EE:02", "Stelo nearby", false); // seen but not paired
    standin.mock("AddDevice", g_variant_new("(sss)", "hci0", "AA:BB:CC:DD:EE:03", "Phone"));
    standin.mock("PairDevice", g_variant_new("(ssi)", "hci0", "AA:BB:CC:DD:EE:03", 0x5a020c)); // no serial port

    auto& bluetooth = app::system_bluetooth();
    // Atomic, so the count stays valid whichever thread calls the listener.
    std::atomic<int> changes { 0 };
    bluetooth.set_change_listener([&] { ++changes; });
    // One entry out of the three devices: the unpaired antenna and the phone must both be left
    // out, and the address added in lower case must come back in capitals.
    std::vector<std::string> const one {
        "bluetooth:AA:BB:CC:DD:EE:01 | Stelo B3 (AA:BB:CC:DD:EE:01) - BluetoothPort | BluetoothPort"
    };
    ASSERT_TRUE(eventually([&] { return port_labels() == one; })) << ::testing::PrintToString(port_labels());
    auto status = bluetooth.status();
    EXPECT_TRUE(status.service_running && status.adapter_present && status.adapter_powered);

    // Paired while the application runs: listed without asking.
    int const before = changes;
    standin.add_antenna("AA:BB:CC:DD:EE:04", "Stelo bow");
    ASSERT_TRUE(eventually([&] { return port_labels().size() == 2; })) << ::testing::PrintToString(port_labels());
    EXPECT_EQ(port_labels()[1],
        "bluetooth:AA:BB:CC:DD:EE:04 | Stelo bow (AA:BB:CC:DD:EE:04) - BluetoothPort | BluetoothPort");
    EXPECT_GT(changes.load(), before);

    // BlueZ removes a device through its adapter, which takes the device's object path: the
    // address with underscores for colons. The reply belongs to the caller and must be released. A
    // failed call shows up as a timeout in the wait that follows.
    if (auto reply = standin.call("/org/bluez/hci0", "org.bluez.Adapter1", "RemoveDevice",
            g_variant_new("(o)", "/org/bluez/hci0/dev_AA_BB_CC_DD_EE_01")))
        g_variant_unref(*reply);
    ASSERT_TRUE(eventually([&] { return port_labels().size() == 1; }));
    // The antenna that was second in the list moves up to index 0 once the first is gone.
    EXPECT_EQ(app::bluetooth_ports(bluetooth)[0].name, "bluetooth:AA:BB:CC:DD:EE:04");

    // BlueZ stopping empties the list and says so.
    standin.stop_bluez();
    ASSERT_TRUE(eventually([&] { return port_labels().empty(); }));
    EXPECT_FALSE(bluetooth.status().service_running);
}

// The serial session over the handed-over socket, as the application uses it.
struct Session {
    // Must stay declared before app, whose initializer copies this pointer: members are built in
    // the order of declaration. The test reads the events through it that the session emits
    // through app.
    std::shared_ptr<serial_test::EventLog> log = std::make_shared<serial_test::EventLog>();
    app::AppHandle app { log, std::make_shared<app::StateRegistry>() };
    app::Locked<app::SerialSession> session;

    // Runs before the members are destroyed, so the connection is closed while app, session and
    // log are still alive. It also covers a test that leaves early on a failed ASSERT.
    ~Session() { (void)app::close_connection(app, session); }
};

TEST(BluetoothConnection, StreamsBothWaysThenReportsTheLostLinkAndConnectsAgain)
{
    StandIn standin;
    REQUIRE_STANDIN(standin);
    serial_test::PtyPair antenna;
    standin.add_adapter();
    standin.add_antenna(ANTENNA, "Stelo B3", true, antenna.path());

    Session s;
    // The baud rate means nothing to a Bluetooth link.
    auto connected = app::connect_serial(s.app, s.session, ANTENNA_PORT, 4800);
    ASSERT_TRUE(connected) << connected.error();
    EXPECT_TRUE(serial_test::has_state(s.log->events(), "connected"));

    std::string const sentence = "$GNHDT,274.1,T*0B\r\n";
    ASSERT_TRUE(antenna.send(sentence));
    ASSERT_TRUE(s.log->wait_for([&](auto const& events) { return serial_test::data_of(events).first == sentence; }));

    // The line is trimmed and ended with CR LF: the 7 characters of "  INFO " become 4 letters
    // plus 2, hence the 6 bytes expected below.
    ASSERT_TRUE(app::send_line(s.session, "  INFO "));
    EXPECT_EQ(antenna.receive(6), "INFO\r\n");

    // Out of range: BlueZ's end of the socket closes.
    standin.mock("DropLink", g_variant_new("(s)", ANTENNA));
    ASSERT_TRUE(s.log->wait_for([](auto const& events) {
        // The first error event decides: if its message has another prefix the predicate returns
        // false, even if a later error would match.
        for (auto const& e : events)
            if (e.name == "serial-state" && e.payload.at("state") == "error")
                return e.payload.at("message").template get<std::string>().starts_with("Lien rompu: ");
        return false;
    }));

    // Back in range: the console's reconnection is a new connect.
    ASSERT_TRUE(app::connect_serial(s.app, s.session, ANTENNA_PORT, 4800));
    ASSERT_TRUE(antenna.send(sentence));
    // The log still holds the sentence from the first link, so data from the new one shows as a
    // second copy. Waiting for a single copy would not prove that anything arrived.
    ASSERT_TRUE(
        s.log->wait_for([&](auto const& events) { return serial_test::data_of(events).first == sentence + sentence; }));

    // Disconnected from the desktop's settings: BlueZ asks this program to
    // end its link, and the session reports it lost.
    auto errors = [](auto const& events) {
        // Counts the errors instead of looking for one: the dropped link above already left an
        // error in the log, so a plain search would succeed before the disconnection was even
        // asked for.
        return std::count_if(events.begin(), events.end(),
            [](auto const& e) { return e.name == "serial-state" && e.payload.at("state") == "error"; });
    };
    auto const before = errors(s.log->events());
    standin.mock("RequestDisconnection", g_variant_new("(s)", ANTENNA));
    ASSERT_TRUE(s.log->wait_for([&](auto const& events) { return errors(events) > before; }));
}

TEST(BluetoothConnection, EachFailureGivesItsMessage)
{
    StandIn standin;
    REQUIRE_STANDIN(standin);
    standin.add_adapter();
    standin.add_antenna(ANTENNA, "Stelo B3");
    auto& bluetooth = app::system_bluetooth();

    struct Case {
        char const* error_name;
        char const* message;
        std::string expected;
    };
    // The error name alone does not settle the outcome. org.bluez.Error.Failed leads to "not
    // answering", "refused" or "busy" depending on its text. The first two messages end with
    // BlueZ's own text, while the busy message stands alone.
    Case const cases[] = {
        { "org.bluez.Error.Failed", "Page Timeout", std::string(app::BLUETOOTH_NOT_ANSWERING) + "Page Timeout" },
        { "org.bluez.Error.Failed", "Host is down", std::string(app::BLUETOOTH_NOT_ANSWERING) + "Host is down" },
        { "org.bluez.Error.Failed", "br-connection-refused",
            std::string(app::BLUETOOTH_REFUSED) + "br-connection-refused" },
        { "org.bluez.Error.NotAvailable", "Operation currently not available",
            std::string(app::BLUETOOTH_REFUSED) + "Operation currently not available" },
        { "org.bluez.Error.Failed", "Device or resource busy", app::BLUETOOTH_BUSY },
        { "org.bluez.Error.InProgress", "In Progress", app::BLUETOOTH_BUSY },
    };
    for (auto const& c : cases) {
        standin.mock("SetConnectError", g_variant_new("(sss)", ANTENNA, c.error_name, c.message));
        auto outcome = bluetooth.connect_serial_profile(ANTENNA);
        ASSERT_FALSE(outcome) << c.message;
        EXPECT_EQ(outcome.error(), c.expected);
    }
    // Replaces the last error of the table, so that the connection made after the adapter is
    // turned back on can succeed.
    standin.mock("SetConnectError", g_variant_new("(sss)", ANTENNA, "", ""));

    auto unknown = bluetooth.connect_serial_profile("AA:BB:CC:DD:EE:99");
    ASSERT_FALSE(unknown);
    EXPECT_EQ(unknown.error(), std::string(app::BLUETOOTH_UNKNOWN_DEVICE) + "AA:BB:CC:DD:EE:99");

    // Adapter off: refused before paging, then turned on from here.
    standin.set_powered(false);
    // The change reaches status() with a delay. Connecting before it shows could still find the
    // adapter on and miss the refusal under test.
    ASSERT_TRUE(eventually([&] { return !bluetooth.status().adapter_powered; }));
    auto off = bluetooth.connect_serial_profile(ANTENNA);
    ASSERT_FALSE(off);
    EXPECT_EQ(off.error(), app::BLUETOOTH_ADAPTER_OFF);
    ASSERT_TRUE(bluetooth.power_on_adapter());
    ASSERT_TRUE(eventually([&] { return bluetooth.status().adapter_powered; }));
    auto on = bluetooth.connect_serial_profile(ANTENNA);
    ASSERT_TRUE(on) << on.error();

    // The session reports the failure as its error state, with the same text.
    standin.mock("SetConnectError", g_variant_new("(sss)", ANTENNA, "org.bluez.Error.Failed", "Page Timeout"));
    Session s;
    // The failure must come out twice with one text: as the returned error and as the last state
    // in the log.
    auto failed = app::connect_serial(s.app, s.session, ANTENNA_PORT, 9600);
    ASSERT_FALSE(failed);
    EXPECT_EQ(s.log->states().back(), serial_test::state("error", failed.error()));
}

TEST(BluetoothConnection, WithoutAdapterOrBlueZ)
{
    StandIn standin;
    REQUIRE_STANDIN(standin);
    auto& bluetooth = app::system_bluetooth();
    // Wait for the service first: adapter_present could also be false just because nothing has
    // been learned from BlueZ yet, and the next check would then prove nothing.
    ASSERT_TRUE(eventually([&] { return bluetooth.status().service_running; }));
    EXPECT_FALSE(bluetooth.status().adapter_present);
    auto none = bluetooth.connect_serial_profile(ANTENNA);
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error(), app::BLUETOOTH_NO_ADAPTER);
    auto power = bluetooth.power_on_adapter();
    ASSERT_FALSE(power);
    EXPECT_EQ(power.error(), app::BLUETOOTH_NO_ADAPTER);

    standin.stop_bluez();
    ASSERT_TRUE(eventually([&] { return !bluetooth.status().service_running; }));
    // There is still no adapter here, yet the expected error changes: a stopped service takes
    // precedence over a missing adapter.
    auto down = bluetooth.connect_serial_profile(ANTENNA);
    ASSERT_FALSE(down);
    EXPECT_EQ(down.error(), app::BLUETOOTH_SERVICE_DOWN);
}

TEST(BluetoothConnection, WithoutSystemBus)
{
    environment_test::set("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/stelo-no-system-bus");
    auto started = std::chrono::steady_clock::now();
    auto outcome = app::system_bluetooth().connect_serial_profile(ANTENNA);
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error(), app::BLUETOOTH_SERVICE_DOWN);
    // The call must fail promptly, not sit out a long bus timeout.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
    // Listing has no error to give: without a bus it yields an empty list.
    EXPECT_TRUE(app::bluetooth_ports(app::system_bluetooth()).empty());
}

TEST(BluetoothConnection, RefusesLinksNobodyAskedFor)
{
    StandIn standin;
    REQUIRE_STANDIN(standin);
    standin.add_adapter();
    standin.add_antenna(ANTENNA, "Stelo B3");
    // A second paired antenna, so that the stray link below is refused for lack of a pending
    // connection and not because its device is unknown.
    standin.add_antenna("AA:BB:CC:DD:EE:02", "Stelo two");
    auto& bluetooth = app::system_bluetooth();
    auto first = bluetooth.connect_serial_profile(ANTENNA); // registers the profile
    ASSERT_TRUE(first) << first.error();
    // Closes the first link, so the device is free for the delayed connection further down.
    first->reset();
    // The bus name that registered the profile. The forged calls below are addressed straight to
    // it.
    std::string const owner = standin.mock_text("ProfileOwner", nullptr);
    ASSERT_FALSE(owner.empty());

    // From BlueZ itself, but for no connection in progress.
    EXPECT_EQ(standin.mock_text("StrayLink", g_variant_new("(s)", "AA:BB:CC:DD:EE:02")), "org.bluez.Error.Rejected");

    // From another program on the bus, pretending to be BlueZ, for the very
    // device being connected: refused, and the real link still comes.
    standin.mock("SetConnectDelay", g_variant_new("(si)", ANTENNA, 1500));
    // Written by the connecting thread and read here only after join(), which makes the access
    // ordered without a lock.
    std::optional<app::Result<std::unique_ptr<app::SerialPort>>> pending;
    std::thread connecting([&] { pending = bluetooth.connect_serial_profile(ANTENNA); });
    // The real link comes after about 1500 ms, so a call made at 500 ms falls while the connection
    // to this device is still pending, with about a second to spare.
    std::this_thread::sleep_for(500ms);
    int pair[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    GUnixFDList* fds = g_unix_fd_list_new_from_array(&pair[0], 1); // takes pair[0]
    GError* error = nullptr;
    // Sent over the test's own bus connection, so the sender differs from BlueZ although path,
    // interface and arguments look right. The 0 given for "h" is an index into the descriptor
    // list, not a descriptor.
    GVariant* reply = g_dbus_connection_call_with_unix_fd_list_sync(standin.connection(), owner.c_str(),
        "/com/corvel/stelo/serial_port_profile", "org.bluez.Profile1", "NewConnection",
        g_variant_new("(oh@a{sv})", "/org/bluez/hci0/dev_AA_BB_CC_DD_EE_01", 0,
            g_variant_new_array(G_VARIANT_TYPE("{sv}"), nullptr, 0)),
        nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, fds, nullptr, nullptr, &error);
    // The list holds a copy of pair[0]. Unless it is released, the other end never sees the stream
    // end and the recv below would block.
    g_object_unref(fds);
    EXPECT_EQ(reply, nullptr);
    if (error) {
        gchar* name = g_dbus_error_get_remote_error(error);
        EXPECT_STREQ(name, "org.bluez.Error.Rejected");
        g_free(name);
        g_clear_error(&error);
    }
    // The refused socket was closed, not kept.
    char byte;
    // recv returns 0 only when every copy of the other end is closed, so this also waits for the
    // program under test to close the one it received.
    EXPECT_EQ(::recv(pair[1], &byte, 1, 0), 0);
    ::close(pair[1]);
    connecting.join();
    ASSERT_TRUE(pending && *pending) << (pending ? pending->error() : "no outcome");
    // The socket is the stand-in's: it relays nowhere, so it stays open and silent.
    auto silent = (**pending)->read(std::span<std::uint8_t>(reinterpret_cast<std::uint8_t*>(&byte), 1));
    // A read that succeeds with no value means an open link with nothing to deliver; a lost link
    // would not give that result.
    ASSERT_TRUE(silent) << silent.error();
    EXPECT_EQ(*silent, std::nullopt);
    standin.mock("SetConnectDelay", g_variant_new("(si)", ANTENNA, 0));

    // A real connection still works afterwards.
    pending->value().reset();
    auto again = bluetooth.connect_serial_profile(ANTENNA);
    ASSERT_TRUE(again) << again.error();

    // Nor may another program end that link or release the profile.
    for (std::string const method : { "RequestDisconnection", "Release" }) {
        GError* refused = nullptr;
        // Release takes no arguments, whereas RequestDisconnection names the device by its object
        // path.
        GVariant* answer = g_dbus_connection_call_sync(standin.connection(), owner.c_str(),
            "/com/corvel/stelo/serial_port_profile", "org.bluez.Profile1", method.c_str(),
            method == "Release" ? nullptr : g_variant_new("(o)", "/org/bluez/hci0/dev_AA_BB_CC_DD_EE_01"), nullptr,
            G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &refused);
        EXPECT_EQ(answer, nullptr) << method;
        ASSERT_NE(refused, nullptr) << method;
        gchar* name = g_dbus_error_get_remote_error(refused);
        EXPECT_STREQ(name, "org.bluez.Error.Rejected") << method;
        g_free(name);
        g_clear_error(&refused);
    }
    // The same silent read as before shows that neither refused call touched the link.
    auto still = (*again)->read(std::span<std::uint8_t>(reinterpret_cast<std::uint8_t*>(&byte), 1));
    ASSERT_TRUE(still) << still.error();
    EXPECT_EQ(*still, std::nullopt);
    // BlueZ itself still may.
    standin.mock("RequestDisconnection", g_variant_new("(s)", ANTENNA));
    // Accepts an error or any value other than "nothing yet"; only a link that is still open and
    // silent fails the check.
    auto ended = (*again)->read(std::span<std::uint8_t>(reinterpret_cast<std::uint8_t*>(&byte), 1));
    EXPECT_FALSE(ended && *ended == std::nullopt);
}

TEST(BluetoothPortNames, AddressesRoundTripAndOtherNamesAreNotBluetooth)
{
    EXPECT_EQ(app::bluetooth_port_name("aa:bb:cc:dd:ee:0f"), "bluetooth:AA:BB:CC:DD:EE:0F");
    EXPECT_EQ(app::bluetooth_address_of("bluetooth:aa:bb:cc:dd:ee:0f"), "AA:BB:CC:DD:EE:0F");
    // Each name breaks one rule: another kind of port, no address, five pairs instead of six, a
    // digit that is not hexadecimal, wrong separators, a trailing colon, and a capital in the
    // prefix. Case is thus ignored in the address but not in the prefix.
    for (char const* name : { "/dev/rfcomm0", "bluetooth:", "bluetooth:AA:BB:CC:DD:EE", "bluetooth:AA:BB:CC:DD:EE:0G",
             "bluetooth:AA-BB-CC-DD-EE-0F", "bluetooth:AA:BB:CC:DD:EE:0F:", "Bluetooth:AA:BB:CC:DD:EE:0F" })
        EXPECT_EQ(app::bluetooth_address_of(name), std::nullopt) << name;
    // An alias never breaks the one-line label.
    EXPECT_EQ(app::bluetooth_port_info({ "AA:BB:CC:DD:EE:01", "Stelo\nB3" }).label,
        "Stelo B3 (AA:BB:CC:DD:EE:01) - BluetoothPort");
    // Without an alias the address takes its place, with no empty name and no brackets.
    EXPECT_EQ(app::bluetooth_port_info({ "AA:BB:CC:DD:EE:01", "" }).label, "AA:BB:CC:DD:EE:01 - BluetoothPort");
}

}
