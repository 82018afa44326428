// The recordings list's export: the save dialog answers (a stand-in here,
// the desktop's own in the program), the track is written off the window's
// thread and its progress and outcome come as events.

#include <gtest/gtest.h>

#include "analysis/recording_fixture.h"
#include "app/command_table.h"
#include "app/sessions.h"
#include "lib/commands.h"
#include "lib/recording_test_support.h"
#include "lib/save_chooser.h"
#include "lib/serial_test_support.h"

namespace {

using namespace analysis_test;
using app::json;

// Answers from inside choose(): `done` has run by the time choose() returns, so no test has to
// wait for a dialog, only for the export that follows it.
class AnsweringChooser final : public app::SaveChooser {
public:
    // Unset stands for a dialog closed without a choice, and is the state a test starts with.
    std::optional<std::string> answer;
    // Keeps the requests in order, so a test can check what the dialog was given, or that none was
    // opened.
    std::vector<app::SaveRequest> asked;
    void choose(app::SaveRequest const& request, std::function<void(std::optional<std::string>)> done) override
    {
        asked.push_back(request);
        done(answer);
    }
};

// Each test gets its own registry, event log and folder holding one recording made from a real
// capture, whose id is the name of its subfolder.
class ExportCommand : public ::testing::Test {
protected:
    void SetUp() override
    {
        app::register_sessions(*m_registry);
        // The fixture keeps its own pointer to the chooser, which lets a test change the answer
        // between two calls.
        m_registry->manage<app::SaveChooserSlot>(app::SaveChooserSlot { m_chooser });
        recording_test::tap_of(*m_registry)->configure(m_folder.path(), {});
        write_recording(m_folder.file("2019-04-12_00-39-50"), capture_lines(capture_path("ublox-zed-f9p-nmea.log")));
    }

    // The reply tells only whether the request was accepted. How the export ended, failure
    // included, is read from states().
    app::CommandResult call(json const& args)
    {
        return *app::dispatch(app::command_table(), "recording_export", args, m_handle);
    }

    // The export's events until its end.
    std::vector<json> states()
    {
        std::vector<json> found;
        // Any end event already in the log satisfies this wait at once, so a test that exports
        // repeatedly must clear the log before the next call.
        m_log->wait_for([](auto const& events) {
            return std::any_of(events.begin(), events.end(),
                [](auto const& e) { return e.name == "recording-export-state" && e.payload["state"] != "running"; });
        });
        for (auto const& e : m_log->events())
            if (e.name == "recording-export-state")
                found.push_back(e.payload);
        return found;
    }

    // Declared first and so destroyed last: the folder is removed after the registry and the log
    // are released. `m_handle` is built from those two and has to follow them.
    TempFolder m_folder;
    std::shared_ptr<AnsweringChooser> m_chooser = std::make_shared<AnsweringChooser>();
    std::shared_ptr<serial_test::EventLog> m_log = std::make_shared<serial_test::EventLog>();
    std::shared_ptr<app::StateRegistry> m_registry = std::make_shared<app::StateRegistry>();
    app::AppHandle m_handle { m_log, m_registry };
};

TEST_F(ExportCommand, WritesWhereTheUserChoseAndTellsTheOutcome)
{
    m_chooser->answer = m_folder.file("out/track.kml");
    std::filesystem::create_directories(m_folder.file("out"));
    auto reply = call({ { "id", "2019-04-12_00-39-50" }, { "format", "kml" }, { "title", "Export track" } });
    ASSERT_TRUE(reply) << reply.error();
    ASSERT_EQ(m_chooser->asked.size(), 1u);
    EXPECT_EQ(m_chooser->asked[0].title, "Export track");
    EXPECT_EQ(m_chooser->asked[0].suggested_name, "2019-04-12_00-39-50.kml");
    EXPECT_EQ(m_chooser->asked[0].filter_pattern, "*.kml");
    auto const events = states();
    // At least one "running" and the end; how many progress events come between is left open.
    ASSERT_GE(events.size(), 2u);
    EXPECT_EQ(events.front()["state"], "running");
    EXPECT_EQ(events.back()["state"], "done");
    EXPECT_EQ(events.back()["points"], 29);
    EXPECT_EQ(events.back()["path"], m_folder.file("out/track.kml"));
    EXPECT_TRUE(std::filesystem::exists(m_folder.file("out/track.kml")));
}

// Goes through the stages at which an export can stop: in the dialog, before it with a refused
// reply, and after it with an event.
TEST_F(ExportCommand, CancelledUnknownAndUnwritable)
{
    // The user closed the dialog.
    ASSERT_TRUE(call({ { "id", "2019-04-12_00-39-50" }, { "format", "gpx" } }));
    EXPECT_EQ(states().back()["state"], "cancelled");

    // Refused before any dialog: a path for an id, an unknown format.
    m_chooser->asked.clear();
    // These two fail in the reply itself. The cancelled export above did open a dialog, hence the
    // list emptied first.
    for (auto const& args : { json { { "id", "../etc" }, { "format", "gpx" } },
             json { { "id", "2019-04-12_00-39-50" }, { "format", "shp" } } })
        EXPECT_FALSE(call(args)) << args.dump();
    EXPECT_TRUE(m_chooser->asked.empty());

    // Failures after the dialog come as events with the reason.
    struct Case {
        char const* id;
        std::string path;
        char const* says;
    };
    // The first id has the right form but no recording behind it, so the call is accepted and
    // fails later. In the second the parent folders are missing, and the export does not create
    // them.
    Case const cases[] = {
        { "2000-01-01_00-00-00", m_folder.file("a.gpx"), "Enregistrement introuvable" },
        { "2019-04-12_00-39-50", m_folder.file("no/such/folder/a.gpx"), "Impossible d'écrire" },
    };
    for (auto const& c : cases) {
        m_log->clear();
        m_chooser->answer = c.path;
        ASSERT_TRUE(call({ { "id", c.id }, { "format", "gpx" } }));
        auto const end = states().back();
        EXPECT_EQ(end["state"], "failed") << c.id;
        EXPECT_NE(end["message"].get<std::string>().find(c.says), std::string::npos) << end.dump();
    }
}

}
