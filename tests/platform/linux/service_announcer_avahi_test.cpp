// The announcer against a real Avahi daemon. tests/discovery/with_avahi.sh
// starts one on a private system bus (with Avahi's own bus policy) in
// private network and mount namespaces, and runs these tests as an ordinary
// user; avahi-browse and avahi-publish are the other programs on the
// "network". Without that set-up they skip, except the one with no daemon.

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <sys/wait.h>

#include "bluez_standin.h"
#include "sharing/service_announcer.h"

namespace {

using bluez_test::eventually;
using namespace std::chrono_literals;
using sharing::AnnouncedService;

// Only the variable's presence counts, so an empty value also enables the tests that need the
// daemon.
bool avahi_set_up() { return std::getenv("STELO_AVAHI_TEST") != nullptr; }

// What `command` prints, after it ended.
std::string output_of(std::string const& command)
{
    std::string text;
    // The deleter runs pclose on every way out, which also waits for the shell to finish. Its exit
    // status is dropped, so a caller sees a failed command only as missing text.
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(command.c_str(), "r"), ::pclose);
    if (!pipe)
        return text;
    // fgets takes at most 511 characters at a time; a longer line arrives in pieces and is joined
    // again by the appends.
    std::array<char, 512> chunk {};
    while (std::fgets(chunk.data(), chunk.size(), pipe.get()))
        text += chunk.data();
    return text;
}

// avahi-browse's resolved lines ("=;iface;proto;name;type;domain;host;address;port;txt") for `type`.
std::string browse(std::string_view type)
{
    // --terminate makes the browser exit once it has listed what it knows, and timeout bounds a
    // browse that hangs. --no-db-lookup keeps the raw service type, which the tests search for. An
    // empty result means no resolved service, but a browse that failed looks the same. The type
    // goes into the shell command unquoted, so pass plain type names only.
    return output_of("timeout 10 avahi-browse --resolve --terminate --parsable --no-db-lookup " + std::string(type)
        + " 2>/dev/null | grep '^='");
}

std::vector<AnnouncedService> boat_services()
{
    // The order matters: the port change below edits entry 0, the NMEA stream.
    return {
        { "_nmea-0183._tcp", 10111, {} },
        { "_signalk-tcp._tcp", 8375, { "txtvers=1", "swname=Corvel Stelo" } },
    };
}

bool announced(sharing::ServiceAnnouncer const& announcer) { return announcer.state().at("announced") == true; }

TEST(ServiceAnnouncerAvahi, BothStreamsAreFoundByBrowsingAndGoAwayWhenWithdrawn)
{
    if (!avahi_set_up())
        GTEST_SKIP() << "needs tests/discovery/with_avahi.sh";
    auto announcer = sharing::make_service_announcer();
    int changes = 0;
    announcer->on_change([&] { ++changes; });
    announcer->announce("Corvel Stelo", boat_services());
    ASSERT_TRUE(eventually([&] { return announced(*announcer); }, 15s)) << announcer->state();
    EXPECT_EQ(announcer->state().at("name"), "Corvel Stelo");
    EXPECT_EQ(announcer->state().at("failure"), nullptr);
    EXPECT_GT(changes, 0);

    std::string const nmea = browse("_nmea-0183._tcp");
    // Parsable output writes a special byte as a backslash and three decimal digits, so the space
    // (32) in the name becomes \032.
    EXPECT_NE(nmea.find(";Corvel\\032Stelo;_nmea-0183._tcp;local;"), std::string::npos) << nmea;
    EXPECT_NE(nmea.find(";10111;"), std::string::npos) << nmea;
    std::string const signalk = browse("_signalk-tcp._tcp");
    EXPECT_NE(signalk.find(";8375;"), std::string::npos) << signalk;
    EXPECT_NE(signalk.find("\"swname=Corvel Stelo\""), std::string::npos) << signalk;

    // A new port replaces the old announcement rather than adding one.
    auto moved = boat_services();
    moved[0].port = 10112;
    announcer->announce("Corvel Stelo", moved);
    // Waiting on announced() would prove nothing here, since it can still be true from the first
    // announcement; only a browse shows that the new port is out.
    ASSERT_TRUE(eventually([&] { return browse("_nmea-0183._tcp").find(";10112;") != std::string::npos; }, 15s));
    EXPECT_EQ(browse("_nmea-0183._tcp").find(";10111;"), std::string::npos);

    // An empty service list is the withdrawal, and it must leave no failure behind.
    announcer->announce("Corvel Stelo", {});
    ASSERT_TRUE(eventually([&] { return browse("_nmea-0183._tcp").empty(); }, 15s));
    EXPECT_TRUE(browse("_signalk-tcp._tcp").empty());
    EXPECT_EQ(announcer->state().at("announced"), false);
    EXPECT_EQ(announcer->state().at("failure"), nullptr);
}

TEST(ServiceAnnouncerAvahi, ATakenNameGivesTheNextOne)
{
    if (!avahi_set_up())
        GTEST_SKIP() << "needs tests/discovery/with_avahi.sh";
    // Another machine's program holds the name first.
    pid_t const other
        = bluez_test::spawn({ "/usr/bin/avahi-publish", "--service", "Corvel Stelo", "_nmea-0183._tcp", "10110" });
    ASSERT_GT(other, 0);
    // The other program must be visible before the announcer starts, or which of the two gets the
    // plain name would be left to chance.
    ASSERT_TRUE(eventually([] { return !browse("_nmea-0183._tcp").empty(); }, 15s));

    auto announcer = sharing::make_service_announcer();
    announcer->announce("Corvel Stelo", boat_services());
    ASSERT_TRUE(eventually([&] { return announced(*announcer); }, 15s)) << announcer->state();
    EXPECT_EQ(announcer->state().at("name"), "Corvel Stelo #2");
    EXPECT_EQ(announcer->state().at("failure"), nullptr);
    std::string const found = browse("_nmea-0183._tcp");
    // The same decimal escapes apply: \032 is the space and \035 is '#' (35), so \0352 reads as
    // "#2". The other publisher is still running, so its own line may be in this output too.
    EXPECT_NE(found.find(";Corvel\\032Stelo\\032\\0352;_nmea-0183._tcp;local;"), std::string::npos) << found;
    pid_t pid = other;
    bluez_test::end(pid);
}

TEST(ServiceAnnouncerAvahi, ARefusedNameIsAFailureThatSaysWhy)
{
    if (!avahi_set_up())
        GTEST_SKIP() << "needs tests/discovery/with_avahi.sh";
    auto announcer = sharing::make_service_announcer();
    // DNS labels stop at 63 bytes.
    announcer->announce(std::string(70, 'x'), boat_services());
    // The wait is on the failure because "announced" being false cannot tell a refusal from a
    // request still in progress. It also ensures the string conversion below does not meet a null.
    ASSERT_TRUE(eventually([&] { return !announcer->state().at("failure").is_null(); }, 15s));
    std::string const failure = announcer->state().at("failure");
    EXPECT_TRUE(failure.starts_with(sharing::NAME_REFUSED)) << failure;
    EXPECT_GT(failure.size(), sharing::NAME_REFUSED.size()) << "the reason is missing";
    EXPECT_EQ(announcer->state().at("announced"), false);

    // A good name afterwards clears it.
    announcer->announce("Corvel Stelo", boat_services());
    // The same announcer is reused, so this shows that a refusal does not block later requests.
    ASSERT_TRUE(eventually([&] { return announced(*announcer); }, 15s)) << announcer->state();
    EXPECT_EQ(announcer->state().at("failure"), nullptr);
}

TEST(ServiceAnnouncerAvahi, NoDaemonIsNeitherAnnouncedNorAFailure)
{
    if (avahi_set_up())
        GTEST_SKIP() << "runs on a bus of its own, outside the Avahi set-up";
    bluez_test::StandIn bus(false);
    ASSERT_TRUE(bus.ok());
    auto announcer = sharing::make_service_announcer();
    announcer->announce("Corvel Stelo", boat_services());
    // A fixed pause, because the expected state is that nothing happens: polling for it could
    // succeed at once, before a wrong announcement or failure had time to appear.
    std::this_thread::sleep_for(500ms);
    auto const state = announcer->state();
    EXPECT_EQ(state.at("available"), false);
    EXPECT_EQ(state.at("announced"), false);
    EXPECT_EQ(state.at("failure"), nullptr);
    // The state still lists both requested services, although neither is announced.
    EXPECT_EQ(state.at("services").size(), 2u);
}

}
