/*
 * Checks how a JSON change is merged into sharing settings. merge_settings() takes a base and a
 * change and returns either new settings or an error naming the bad member, so each test compares
 * a result and no hub or socket is involved. to_json() is the way back, and a round trip through
 * both must lose nothing.
 */
#include <gtest/gtest.h>

#include "sharing/sharing_protocol.h"

namespace {

using sharing::json;
using sharing::SharingSettings;

TEST(SharingSettings, ChangesMergeAndKeepWhatTheyDoNotName)
{
    SharingSettings base;
    base.udp.interface_name = "wlan0";
    // The change names only some members. interface_name comes from the base, and port 10110 and
    // the enabled TCP output from the defaults.
    auto merged = sharing::merge_settings(base,
        json { { "network", true }, { "udp", { { "enabled", true } } }, { "sentences", { "GGA", "HDT", "GGA" } },
            { "rateLimitsMs", { { "GSV", 0 }, { "GGA", 200 } } } });
    ASSERT_TRUE(merged) << merged.error();
    EXPECT_TRUE(merged->network);
    EXPECT_TRUE(merged->udp.enabled);
    EXPECT_EQ(merged->udp.interface_name, "wlan0");
    EXPECT_EQ(merged->udp.port, 10110);
    EXPECT_TRUE(merged->tcp.enabled);
    // The second GGA is dropped and the order of first mention is kept.
    EXPECT_EQ(merged->sentences, (std::vector<std::string> { "GGA", "HDT" }));
    // A limit of 0 is no limit.
    EXPECT_EQ(merged->rate_limits_ms, (std::map<std::string, std::uint32_t> { { "GGA", 200 } }));
}

TEST(SharingSettings, AnotherOutputsSubObjectSurvivesARoundTrip)
{
    // Start from default settings with an object for an output whose members these settings do not
    // check here; it must be carried along.
    auto first = sharing::merge_settings({}, json { { "nmea2000", { { "enabled", true }, { "port", 1457 } } } });
    ASSERT_TRUE(first);
    // Merging goes member by member inside this object too: `enabled` changes and port 1457 stays,
    // although the change does not mention it.
    auto second = sharing::merge_settings(*first, json { { "nmea2000", { { "enabled", false } } } });
    ASSERT_TRUE(second);
    // Reads the written form into default settings, as happens when kept choices are loaded again.
    auto reread = sharing::merge_settings({}, sharing::to_json(*second));
    ASSERT_TRUE(reread);
    EXPECT_EQ(sharing::to_json(*reread), sharing::to_json(*second));
    EXPECT_EQ(sharing::to_json(*reread)["nmea2000"], (json { { "enabled", false }, { "port", 1457 } }));
}

TEST(SharingSettings, AMistypedMemberChangesNothingAndIsNamed)
{
    // `member` is the path expected in the error, with dots between the levels, such as
    // "signalk.udp.port".
    struct Case {
        char const* name;
        json change;
        char const* member;
    };
    // A wrong type is refused and not converted: "yes" is no flag and "8375" is no port. A change
    // that is not an object has no member to name, so the error says "settings".
    Case const cases[] = {
        { "flag as text", { { "network", "yes" } }, "network" },
        { "port out of range", { { "tcp", { { "port", 70000 } } } }, "tcp.port" },
        { "port zero", { { "tcp", { { "port", 0 } } } }, "tcp.port" },
        { "udp port other than the two", { { "udp", { { "port", 4000 } } } }, "udp.port" },
        { "sub-object as flag", { { "serial", true } }, "serial" },
        { "Signal K's UDP port as text", { { "signalk", { { "udp", { { "port", "8375" } } } } } }, "signalk.udp.port" },
        { "Signal K's UDP output as flag", { { "signalk", { { "udp", true } } } }, "signalk.udp" },
        { "sentence type not three letters", { { "sentences", { "GPGGA" } } }, "sentences" },
        { "sentence list as text", { { "sentences", "GGA" } }, "sentences" },
        { "negative rate limit", { { "rateLimitsMs", { { "GSV", -1 } } } }, "rateLimitsMs" },
        { "not an object", json::array(), "settings" },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        auto merged = sharing::merge_settings({}, c.change);
        ASSERT_FALSE(merged);
        // The error is a fixed prefix followed by the path, so a caller can recognise the kind of
        // error and still show which member is wrong.
        EXPECT_EQ(merged.error(), std::string(sharing::INVALID_SETTING) + c.member);
    }
}

}
