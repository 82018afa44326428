// The program's end closes what it shares: the servers refuse, the virtual
// serial port's link is gone, the kept choices stay.

#include <gtest/gtest.h>

#include "app/sessions.h"
#include "app/shutdown.h"
#include "environment_test_support.h"
#include "sharing_test_support.h"

namespace {

using namespace sharing_test;

TEST(SharingShutdown, TheProgramsEndClosesTheOutputsAndKeepsTheChoices)
{
    auto const runtime = std::filesystem::temp_directory_path() / ("stelo-share-end-" + std::to_string(::getpid()));
    std::filesystem::create_directories(runtime);
    // Set before the hub starts, since the serial port's link is placed under this folder.
    environment_test::set("XDG_RUNTIME_DIR", runtime.string());
    auto registry = std::make_shared<app::StateRegistry>();
    app::register_sessions(*registry);
    app::AppHandle handle(std::make_shared<Events>(), registry);
    auto const store = app::preference_file_at((runtime / "sharing.json").string());
    auto hub
        = std::make_shared<sharing::SharingHub>(handle.events_only(), sharing::make_sharing_transport(), store.get());
    // end_sessions() below is given only the registry, so the hub has to be tied to it through the
    // handle here, or the end would not reach it.
    sharing::install_sharing(handle, hub);
    hub->start();
    auto const state = hub->set(json { { "serial", { { "enabled", true } } } });
    ASSERT_TRUE(state && (*state)["serial"]["active"] == true);
    // Port and link are noted while the outputs run, to be tried again after the end.
    auto const port = (*state)["tcp"]["port"].get<std::uint16_t>();
    std::string const link = (*state)["serial"]["path"];
    ASSERT_TRUE(std::filesystem::is_symlink(link));

    app::end_sessions(*registry);
    EXPECT_FALSE(std::filesystem::is_symlink(link));
    // The hub object is still alive here, so the refusal comes from ending the sessions and not
    // from its destructor.
    EXPECT_FALSE(TcpClient(port).connected());
    auto const kept = store->read();
    // Two levels: the outer one tells whether reading worked, the inner one whether anything was
    // kept.
    ASSERT_TRUE(kept && *kept);
    EXPECT_EQ(json::parse(**kept)["serial"]["enabled"], true);
    environment_test::unset("XDG_RUNTIME_DIR");
    std::filesystem::remove_all(runtime);
}

}
