/*
 * Checks that preferences, a JSON object whose values are texts, survive saving and loading
 * through a file handle made by preference_file_at. Each test works in a fresh temporary folder. A
 * missing file loads as null, whereas damaged content is a failure that carries its reason, and a
 * refused save leaves the stored file as it was.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "lib/preferences.h"

namespace {

namespace fs = std::filesystem;

class Preferences : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A writable array, since mkdtemp replaces the X characters in place with the name it
        // chose.
        char pattern[] = "/tmp/stelo-preferences-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        m_root = pattern;
    }
    void TearDown() override { fs::remove_all(m_root); }

    fs::path m_root;
};

std::string contents(fs::path const& path)
{
    std::ifstream in(path);
    return { std::istreambuf_iterator<char>(in), {} };
}

TEST_F(Preferences, RoundTripThroughANewFolderWithNothingLeftBeside)
{
    auto const path = m_root / "corvel-stelo" / "preferences.json";
    auto file = app::preference_file_at(path.string());
    // Neither the file nor its folder exists yet, and loading reports that as a null value and not
    // as an error.
    auto nothing = app::load_preferences(*file);
    ASSERT_TRUE(nothing) << nothing.error();
    EXPECT_TRUE(nothing->is_null());

    app::json const first = { { "stelo.lang", "ar" }, { "stelo.port", "/dev/ttyUSB0" } };
    app::json const second = { { "stelo.lang", "fr" }, { "stelo.rtk", R"({"host":"caster.example","port":2101})" } };
    ASSERT_TRUE(app::save_preferences(*file, first));
    // The second save has to replace an existing file, and the new handle below shows that the
    // result comes from disk.
    ASSERT_TRUE(app::save_preferences(*file, second));
    auto loaded = app::load_preferences(*app::preference_file_at(path.string()));
    ASSERT_TRUE(loaded) << loaded.error();
    EXPECT_EQ(*loaded, second);

    // Only the user may read it, and no temporary file is left behind.
    struct stat info { };
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600);
    EXPECT_EQ(std::distance(fs::directory_iterator(path.parent_path()), fs::directory_iterator()), 1);
}

TEST_F(Preferences, RefusesWhatIsNotAnObjectOfTextsAndKeepsTheStoredFile)
{
    auto const path = m_root / "preferences.json";
    auto file = app::preference_file_at(path.string());
    app::json const kept = { { "stelo.baud", "921600" } };
    ASSERT_TRUE(app::save_preferences(*file, kept));

    // In turn: not an object, a number as value, a nested object, and a text that alone fills the
    // byte limit, so that its key and quotes push it over.
    app::json const refused[] = {
        app::json::array({ "stelo.baud" }),
        { { "stelo.baud", 921600 } },
        { { "stelo.rtk", { { "host", "x" } } } },
        { { "stelo.big", std::string(app::MAX_PREFERENCES_BYTES, 'x') } },
    };
    for (auto const& values : refused) {
        auto status = app::save_preferences(*file, values);
        // Cut to 80 characters so that the oversized case does not flood the failure text.
        ASSERT_FALSE(status) << values.dump().substr(0, 80);
        EXPECT_TRUE(status.error().starts_with(app::PREFERENCES_NOT_SAVED)) << status.error();
    }
    EXPECT_EQ(*app::load_preferences(*file), kept);
}

TEST_F(Preferences, ADamagedOrUnreachableFileIsAFailureWithItsReason)
{
    struct Case {
        std::string text;
        bool readable;
    };
    // An empty file counts as damaged, unlike a missing one, and the last case nests 100,000
    // arrays to show that depth ends in an error and not in an exhausted stack.
    Case const cases[] = {
        { R"({"stelo.lang":"it"})", true },
        { "{}", true },
        { R"({"stelo.lang":"it")", false }, // cut short
        { "", false },
        { R"({"stelo.lang":null})", false },
        { "[]", false },
        { "{\"a\":" + std::string(100'000, '[') + std::string(100'000, ']') + "}", false },
    };
    auto const path = m_root / "preferences.json";
    for (auto const& c : cases) {
        // The temporary stream truncates the previous case and closes at the end of the statement,
        // so the whole text is in the file before it is loaded.
        std::ofstream(path) << c.text;
        auto loaded = app::load_preferences(*app::preference_file_at(path.string()));
        EXPECT_EQ(bool(loaded), c.readable) << c.text;
        if (!loaded) {
            EXPECT_TRUE(loaded.error().starts_with(app::PREFERENCES_UNREADABLE)) << loaded.error();
        }
    }

    // A FIFO in the file's place: refused at once rather than waited on.
    fs::remove(path);
    // Nobody writes to this FIFO, so an ordinary blocking open for reading would hang the test.
    ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
    auto fifo = app::load_preferences(*app::preference_file_at(path.string()));
    ASSERT_FALSE(fifo);
    EXPECT_NE(fifo.error().find("pas un fichier ordinaire"), std::string::npos) << fifo.error();

    // A folder where a file stands: neither written nor read, and told why.
    std::ofstream(m_root / "taken") << "x";
    auto blocked = app::preference_file_at((m_root / "taken" / "preferences.json").string());
    auto saved = app::save_preferences(*blocked, { { "stelo.lang", "en" } });
    ASSERT_FALSE(saved);
    EXPECT_NE(saved.error().find("Not a directory"), std::string::npos) << saved.error();
    // This must not pass for a missing file, which would load as null.
    EXPECT_FALSE(app::load_preferences(*blocked));
    EXPECT_EQ(contents(m_root / "taken"), "x");
}

}
