/*
 * Pins down the locked state wrapper and the registry that hands it out by type. A callback that
 * throws makes the wrapper refuse later access, lookups of one type share one object, and a second
 * registration ends the process.
 */
#include <gtest/gtest.h>

#include <stdexcept>

#include "lib/state_registry.h"

namespace {

struct Counter {
    int value = 0;
};

TEST(Locked, AThrowUnderTheLockLeavesItUnusable)
{
    app::Locked<Counter> counter;
    EXPECT_EQ(counter.with([](Counter& c) { return ++c.value; }), 1);
    EXPECT_THROW(counter.with([](Counter& c) -> int {
        // Changed before the throw, so a later read that got through would return 99.
        c.value = 99; // half-done update
        throw std::runtime_error("failed midway");
    }),
        std::runtime_error);
    EXPECT_TRUE(counter.failed());
    // Later users get "unavailable" instead of the torn value.
    EXPECT_EQ(counter.with([](Counter& c) { return c.value; }), std::nullopt);
    EXPECT_FALSE(counter.with([](Counter&) {}));
}

TEST(StateRegistry, EntriesAreSharedByType)
{
    app::StateRegistry registry;
    registry.manage<Counter>();
    // A type that was not registered gives a null pointer.
    EXPECT_EQ(registry.state<int>(), nullptr);
    auto first = registry.state<Counter>();
    auto second = registry.state<Counter>();
    ASSERT_TRUE(first);
    EXPECT_EQ(first, second);
    first->with([](Counter& c) { c.value = 5; });
    EXPECT_EQ(second->with([](Counter& c) { return c.value; }), 5);
}

TEST(StateRegistryDeathTest, RegisteringATypeTwiceStopsTheProgram)
{
    // The block runs in a child process, so its abort does not end the test run.
    EXPECT_DEATH(
        {
            app::StateRegistry registry;
            registry.manage<Counter>();
            registry.manage<Counter>();
        },
        "registered twice");
}

}
