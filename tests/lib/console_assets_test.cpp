/*
 * Checks how the console's files are served from the table built into the program.
 * content_type_for picks a type from the extension, serve_embedded looks a path up in the table,
 * and serve_request also checks the origin of the address. The tests of the table are compiled
 * only with STELO_HAVE_ASSETS, and one of them compares it with the build folder on disk.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>

#include "lib/console_assets.h"

namespace {

namespace fs = std::filesystem;

// A name without an extension falls back to application/octet-stream.
TEST(ContentType, FollowsTheExtension)
{
    struct Case {
        char const* path;
        char const* type;
    };
    Case const cases[] = {
        { "/index.html", "text/html" },
        { "/assets/index-abc.js", "text/javascript" },
        { "/assets/index-abc.css", "text/css" },
        { "/logo_light.png", "image/png" },
        { "/notes", "application/octet-stream" },
    };
    for (auto const& c : cases)
        EXPECT_EQ(app::content_type_for(c.path), c.type) << c.path;
}

#ifdef STELO_HAVE_ASSETS
// The table is generated from the console build: every file of the build
// must be served, byte for byte, with its type, and nothing else.
TEST(EmbeddedConsole, ServesEveryFileOfTheBuild)
{
    auto const files = app::embedded_console_files();
    fs::path const dist = STELO_CONSOLE_DIST;
    // Compared with the table's size at the end, which is what reveals an entry with no file
    // behind it.
    std::size_t on_disk = 0;
    for (auto const& entry : fs::recursive_directory_iterator(dist)) {
        if (!entry.is_regular_file())
            continue;
        ++on_disk;
        // Table paths start with a slash and use forward slashes: assets/a.js below dist becomes
        // /assets/a.js.
        auto const path = "/" + fs::relative(entry.path(), dist).generic_string();
        SCOPED_TRACE(path);
        auto served = app::serve_embedded(files, path);
        ASSERT_TRUE(served);
        // Binary mode, so that no line-end translation changes the bytes being compared.
        std::ifstream in(entry.path(), std::ios::binary);
        std::string const bytes { std::istreambuf_iterator<char>(in), {} };
        EXPECT_EQ(served->bytes, bytes);
        EXPECT_EQ(served->content_type, app::content_type_for(path));
    }
    // Each file on disk was found above, so equal counts leave no room for a further entry.
    EXPECT_EQ(files.size(), on_disk);
}

TEST(EmbeddedConsole, EntryDocumentNamesTheEmbeddedScriptAndStyle)
{
    auto const files = app::embedded_console_files();
    auto index = app::serve_embedded(files, "/index.html");
    ASSERT_TRUE(index);
    EXPECT_TRUE(app::serve_embedded(files, "/logo_light.png"));
    // Holds positions inside index->bytes, so index must stay alive and unchanged while match is
    // read.
    std::smatch match;
    // The pattern contains a closing parenthesis followed by a quote, which would end a plain raw
    // string, hence the re delimiter. Group 1 is the path without its quotes, ready for the
    // lookup.
    std::regex const script(R"re(src="(/assets/index-[A-Za-z0-9_-]+\.js)")re");
    std::regex const style(R"re(href="(/assets/index-[A-Za-z0-9_-]+\.css)")re");
    ASSERT_TRUE(std::regex_search(index->bytes, match, script));
    EXPECT_TRUE(app::serve_embedded(files, match[1].str()));
    ASSERT_TRUE(std::regex_search(index->bytes, match, style));
    EXPECT_TRUE(app::serve_embedded(files, match[1].str()));
}

TEST(EmbeddedConsole, UnknownPathsAreNotFound)
{
    auto const files = app::embedded_console_files();
    // / does not stand for index.html, a missing leading slash is not added, case counts, and ..
    // is not resolved.
    for (auto path : { "/", "/index.htm", "/assets/", "/../index.html", "index.html", "/INDEX.HTML", "/assets/x.js" })
        EXPECT_FALSE(app::serve_embedded(files, path)) << path;
}

// The scheme handler's whole decision: the console's origin, then an exact
// entry of the table. Every other spelling, however it would resolve on a
// file system, is not found; and nothing but the table is ever looked at.
TEST(EmbeddedConsole, SchemeServesOnlyTableEntriesOfItsOwnOrigin)
{
    auto const files = app::embedded_console_files();
    constexpr std::string_view ORIGIN = "stelo://app";
    ASSERT_TRUE(app::serve_request(files, ORIGIN, "stelo://app/index.html", "/index.html"));
    // The query and fragment belong to the address but not to the path, and the lookup goes by the
    // path.
    ASSERT_TRUE(app::serve_request(files, ORIGIN, "stelo://app/index.html?x#y", "/index.html"));

    struct Case {
        std::string uri;
        std::string path;
    };
    Case const refused[] = {
        { "stelo://app/../../etc/passwd", "/../../etc/passwd" },
        { "stelo://app/assets/../index.html", "/assets/../index.html" },
        { "stelo://app/%2e%2e/%2e%2e/etc/passwd", "/%2e%2e/%2e%2e/etc/passwd" },
        { "stelo://app/%2E%2E/index.html", "/%2E%2E/index.html" },
        { "stelo://app/%252e%252e/%252e%252e/etc/passwd", "/%252e%252e/%252e%252e/etc/passwd" },
        { "stelo://app/..%2f..%2fetc%2fpasswd", "/..%2f..%2fetc%2fpasswd" },
        { "stelo://app/..%5c..%5cindex.html", "/..%5c..%5cindex.html" },
        { "stelo://app/etc/passwd", "/etc/passwd" },
        { "stelo://app//etc/passwd", "//etc/passwd" },
        { "stelo://app/proc/self/environ", "/proc/self/environ" },
        { "stelo://app/index%2Ehtml", "/index%2Ehtml" },
        { "stelo://app/index.html%00.png", "/index.html%00.png" },
        { "stelo://app/index.html", std::string("/index.html\0.png", 16) },
        { "stelo://app/", "" },
        { "stelo://app/", "/" },
        // Another origin asking for a real entry.
        { "stelo://app.example/index.html", "/index.html" },
        { "stelo://apps/index.html", "/index.html" },
        { "stelo://evil/index.html", "/index.html" },
        { "stelo://app", "/index.html" },
        { "file:///index.html", "/index.html" },
        { "", "/index.html" },
    };
    for (auto const& c : refused)
        EXPECT_FALSE(app::serve_request(files, ORIGIN, c.uri, c.path)) << c.uri << " " << c.path;
}
#endif

}
