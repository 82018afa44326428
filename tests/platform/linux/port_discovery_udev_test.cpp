#include <gtest/gtest.h>

#include <cstdlib>

#include "environment_test_support.h"
#include "lib/port_discovery.h"

namespace {

// Whatever the machine has, the real tree must list without failing, with
// well-formed records, and the extra ports from the environment must come
// last and in order.
TEST(PortDiscoveryUdev, ListsTheMachinesPortsThenTheExtraOnes)
{
    environment_test::set(app::EXTRA_PORTS_VARIABLE, "/tmp/stelo-a:/tmp/stelo-b");
    auto ports = app::list_serial_ports();
    environment_test::unset(app::EXTRA_PORTS_VARIABLE);
    ASSERT_TRUE(ports) << ports.error();
    ASSERT_GE(ports->size(), 2u);

    for (auto const& port : *ports) {
        SCOPED_TRACE(port.name);
        EXPECT_EQ(port.label, port.name + " - " + port.port_type);
        EXPECT_EQ(port.port_type.find('\n'), std::string::npos);
        EXPECT_TRUE(port.name.empty() || port.name.starts_with("/")) << "not a device path";
        EXPECT_NE(port.name, "/dev/tty0") << "virtual ttys are not serial ports";
        EXPECT_NE(port.name, "/dev/ptmx");
    }
    auto const n = ports->size();
    EXPECT_EQ((*ports)[n - 2].name, "/tmp/stelo-a");
    EXPECT_EQ((*ports)[n - 1].name, "/tmp/stelo-b");
    EXPECT_EQ((*ports)[n - 1].port_type, "Unknown");

    // Listing is stable from one call to the next.
    auto again = app::list_serial_ports();
    ASSERT_TRUE(again);
    ASSERT_EQ(again->size(), n - 2);
    for (std::size_t i = 0; i < again->size(); ++i)
        EXPECT_EQ((*again)[i].label, (*ports)[i].label);
}

}
