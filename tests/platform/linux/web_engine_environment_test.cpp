#include <gtest/gtest.h>

#include "environment_test_support.h"
#include "platform/linux/web_engine_environment.h"

namespace {

// The web process's memory limit comes from STELO_WEB_MEMORY_LIMIT_MB only
// when it is a whole positive number of MB; anything else keeps the
// program's own (0: the engine's), so a typo cannot shrink the limit to
// nothing or wrap it round.
TEST(WebEngineEnvironment, MemoryLimitTakesOnlyAWholePositiveNumberOfMegabytes)
{
    environment_test::unset("STELO_WEB_MEMORY_LIMIT_MB");
    unsigned const own = app::web_process_memory_limit_mb();

    struct Case {
        char const* text;
        unsigned expected;
    };
    Case const cases[] = {
        { "256", 256 },
        { "4096", 4096 },
        { "", own },
        { "0", own },
        { "-1", own },
        { " 256", own },
        { "256 ", own },
        { "256MB", own },
        { "2.5", own },
        { "99999999999", own },
    };
    for (auto const& c : cases) {
        environment_test::set("STELO_WEB_MEMORY_LIMIT_MB", c.text);
        EXPECT_EQ(app::web_process_memory_limit_mb(), c.expected) << '"' << c.text << '"';
    }
    environment_test::unset("STELO_WEB_MEMORY_LIMIT_MB");
}

}
