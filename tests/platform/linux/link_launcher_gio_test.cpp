#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include <unistd.h>

#include "environment_test_support.h"
#include "lib/link_opener.h"
#include "platform/linux/web_engine_environment.h"

namespace {

namespace fs = std::filesystem;

void write_file(fs::path const& path, std::string const& text)
{
    fs::create_directories(path.parent_path());
    std::ofstream(path) << text;
}

std::string read_file(fs::path const& path)
{
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// A handler for a private scheme, registered in a private desktop database,
// that writes down the environment it was started with and its argument.
class ProbeHandler {
public:
    ProbeHandler()
        : m_root(fs::temp_directory_path() / ("stelo-launch-" + std::to_string(::getpid())))
    {
        fs::remove_all(m_root);
        auto const script = m_root / "probe.sh";
        write_file(script,
            "#!/bin/sh\nenv > '" + (m_root / "env.part").string() + "'\nprintf '%s' \"$1\" > '"
                + (m_root / "uri").string() + "'\nmv '" + (m_root / "env.part").string() + "' '"
                + (m_root / "env").string() + "'\n");
        fs::permissions(script, fs::perms::owner_all);
        write_file(m_root / "data/applications/stelo-probe.desktop",
            "[Desktop Entry]\nType=Application\nName=Probe\nNoDisplay=true\nExec=" + script.string()
                + " %u\nMimeType=x-scheme-handler/stelo-probe;\n");
        write_file(m_root / "config/mimeapps.list",
            "[Default Applications]\nx-scheme-handler/stelo-probe=stelo-probe.desktop\n");
        fs::create_directories(m_root / "nothing");
        // Read by GIO on its first lookup, which comes after this.
        environment_test::set("XDG_DATA_HOME", m_root / "data");
        environment_test::set("XDG_CONFIG_HOME", m_root / "config");
        environment_test::set("XDG_DATA_DIRS", m_root / "nothing");
        environment_test::set("XDG_CONFIG_DIRS", m_root / "nothing");
    }
    ~ProbeHandler() { fs::remove_all(m_root); }

    // The handler's environment, one NAME=value per line; empty if it never ran.
    std::string wait_for_environment() const
    {
        for (int i = 0; i < 200 && !fs::exists(m_root / "env"); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        return read_file(m_root / "env");
    }
    std::string uri() const { return read_file(m_root / "uri"); }

private:
    fs::path m_root;
};

bool has_line(std::string const& environment, std::string const& line)
{
    std::istringstream lines(environment);
    for (std::string each; std::getline(lines, each);)
        if (each == line || each.starts_with(line + "="))
            return true;
    return false;
}

// The engine settings made for the console's page stay out of the programs
// the console starts; a value the user set before is theirs and is passed on.
TEST(LinkLauncherGio, StartsTheHandlerWithoutTheConsolesEngineSettings)
{
    ProbeHandler handler;
    environment_test::unset("WEBKIT_DISABLE_DMABUF_RENDERER");
    environment_test::set("JSC_useGenerationalGC", "1");

    app::apply_web_engine_environment();
    ASSERT_STREQ(std::getenv("WEBKIT_DISABLE_DMABUF_RENDERER"), "1");
    ASSERT_STREQ(std::getenv("JSC_useGenerationalGC"), "1") << "the user's value is kept";
    auto const& ours = app::web_engine_variables_set_here();
    EXPECT_EQ(std::count(ours.begin(), ours.end(), "JSC_useGenerationalGC"), 0);

    auto status = app::system_link_launcher().launch("stelo-probe://check/this");
    ASSERT_TRUE(status) << status.error();
    auto const environment = handler.wait_for_environment();
    ASSERT_FALSE(environment.empty()) << "the handler never ran";
    EXPECT_EQ(handler.uri(), "stelo-probe://check/this");
    EXPECT_TRUE(has_line(environment, "JSC_useGenerationalGC=1"));
    for (auto const& name : ours) {
        EXPECT_FALSE(has_line(environment, name)) << name << " reached the handler";
        EXPECT_NE(std::getenv(name.c_str()), nullptr) << name << " left this process";
    }
    EXPECT_FALSE(ours.empty());
}

// A desktop with no application for the scheme: the failure names the
// scheme, not GIO's bare "Operation not supported".
TEST(LinkLauncherGio, NamesTheSchemeNoApplicationOpens)
{
    ProbeHandler handler;
    for (std::string scheme : { "https", "mailto" }) {
        auto status
            = app::system_link_launcher().launch(scheme + (scheme == "mailto" ? ":a@b.example" : "://corvel.example"));
        ASSERT_FALSE(status) << scheme;
        EXPECT_EQ(status.error(), "Aucune application de ce poste n'ouvre les adresses " + scheme + ":");
    }
}

}
