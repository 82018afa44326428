/*
 * Drives app::open_url with a launcher that records addresses instead of opening them, then
 * compares the returned status with what the launcher received. A table covers accepted prefixes
 * and near misses, and two further tests cover a launcher that fails and a repeated call. A new
 * launcher is built for each table row and each test, so no recorded address carries over.
 */
#include <gtest/gtest.h>

#include "lib/link_opener.h"

namespace {

// Stands in for the desktop: records what would have been opened.
struct FakeLauncher final : app::LinkLauncher {
    std::vector<std::string> opened;
    std::string refuse_with;
    app::Status launch(std::string const& uri) override
    {
        // A refusal returns before the push, so `opened` holds successful launches alone.
        if (!refuse_with.empty())
            return app::failure(refuse_with);
        opened.push_back(uri);
        return {};
    }
};

TEST(OpenUrl, AcceptsOnlyWebAndMailAddresses)
{
    struct Case {
        std::string url;
        bool accepted;
    };
    Case const cases[] = {
        { "https://corvel.example/stelo", true },
        { "http://corvel.example", true },
        { "mailto:", true },
        { "mailto:support@corvel.example?subject=Stelo", true },
        { "https://x.example/?a=1&b=2|c^d%20e\"f'g", true },
        { "HTTPS://corvel.example", false },
        { "Mailto:someone", false },
        { " https://corvel.example", false },
        { "file:///etc/passwd", false },
        { "ftp://corvel.example", false },
        { "javascript:alert(1)", false },
        { "https:/corvel.example", false },
        { "", false },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.url);
        FakeLauncher launcher;
        auto status = app::open_url(c.url, launcher);
        if (c.accepted) {
            ASSERT_TRUE(status.has_value());
            ASSERT_EQ(launcher.opened.size(), 1u);
            EXPECT_EQ(launcher.opened[0], c.url); // byte for byte, nothing quoted or trimmed
        } else {
            ASSERT_FALSE(status.has_value());
            EXPECT_EQ(status.error(), "URL non autorisee");
            // Refusal has to happen before the launcher is reached; an error status alone would
            // not show that.
            EXPECT_TRUE(launcher.opened.empty());
        }
    }
}

TEST(OpenUrl, SystemRefusalIsReported)
{
    FakeLauncher launcher;
    launcher.refuse_with = "No application is registered as handling this file";
    auto status = app::open_url("https://corvel.example", launcher);
    ASSERT_FALSE(status.has_value());
    EXPECT_EQ(status.error(), "No application is registered as handling this file");
}

TEST(OpenUrl, TwoCallsOpenTwice)
{
    FakeLauncher launcher;
    ASSERT_TRUE(app::open_url("mailto:a@b.example", launcher));
    ASSERT_TRUE(app::open_url("mailto:a@b.example", launcher));
    EXPECT_EQ(launcher.opened.size(), 2u);
}

}
