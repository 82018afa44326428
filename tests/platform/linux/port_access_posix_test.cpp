/*
 * Checks the advice given when a serial device cannot be opened, using ordinary files whose owner,
 * group and mode imitate a device node. The fixture looks up the dialout group and makes a
 * temporary directory, device() creates the files there, and each test compares the description or
 * its JSON form with what those permissions call for. The tests are skipped without root or
 * without a dialout group.
 */
#include <gtest/gtest.h>

#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "lib/port_access.h"

namespace {

// Who may open a device and what the user is told to do about it, from the
// device's group and mode. Changing a file's group needs root, as udev has.
class PortAccessDenial : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (::geteuid() != 0)
            GTEST_SKIP() << "needs root to give the device a group";
        group entry {};
        group* dialout = nullptr;
        std::vector<char> names(16 * 1024); // the member list may be long
        // Returns 0 both when the group is found and when there is none; only the null result
        // pointer tells the second case, so the two are checked apart.
        int const looked_up = ::getgrnam_r("dialout", &entry, names.data(), names.size(), &dialout);
        if (looked_up != 0)
            GTEST_SKIP() << "cannot look up the dialout group: " << std::system_category().message(looked_up);
        if (!dialout)
            GTEST_SKIP() << "no dialout group on this system";
        m_dialout = dialout->gr_gid;
        // An array, not a pointer to a literal, because mkdtemp() writes the final name over the
        // X's.
        char dir[] = "/tmp/stelo-port-access-XXXXXX";
        ASSERT_NE(::mkdtemp(dir), nullptr);
        m_dir = dir;
    }

    void TearDown() override
    {
        // TearDown() runs even when SetUp() skipped or failed; the directory name is still empty
        // then and there is nothing to remove.
        if (!m_dir.empty())
            std::filesystem::remove_all(m_dir);
    }

    // EXPECT is used because ASSERT cannot appear in a function that returns a value. The mode is
    // set with chmod() after creation, so the process's umask does not reduce it.
    std::string device(char const* name, gid_t group, mode_t mode) const
    {
        std::string path = m_dir + "/" + name;
        std::FILE* f = std::fopen(path.c_str(), "w");
        EXPECT_NE(f, nullptr);
        std::fclose(f);
        EXPECT_EQ(::chown(path.c_str(), 0, group), 0);
        EXPECT_EQ(::chmod(path.c_str(), mode), 0);
        return path;
    }

    gid_t m_dialout = 0;
    std::string m_dir;
};

TEST_F(PortAccessDenial, NamesTheGroupOnlyWhenJoiningItWouldOpenTheDevice)
{
    struct Case {
        char const* name;
        bool dialout;
        mode_t mode;
        app::PortAccessFix fix;
        bool names_group;
    };
    // Joining the group helps only if the group may both read and write. In 0660 the group digit
    // is 6, read plus write; 0640 gives it 4, read alone, and 0600 nothing. The last case has a
    // sufficient mode, but its group is root's, which the user must not be told to join.
    Case const cases[] = {
        { "ttyUSB0", true, 0660, app::PortAccessFix::JoinGroup, true },
        { "owner-only", true, 0600, app::PortAccessFix::Administrator, false },
        { "group-reads-only", true, 0640, app::PortAccessFix::Administrator, false },
        { "superuser-group", false, 0660, app::PortAccessFix::Administrator, false },
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        auto const path = device(c.name, c.dialout ? m_dialout : 0, c.mode);
        auto const denial = app::describe_port_access_denial(path);
        EXPECT_EQ(denial.port, path);
        // SetUp() requires root, so the current user is known here.
        EXPECT_EQ(denial.user, "root");
        EXPECT_EQ(denial.fix, c.fix);
        EXPECT_EQ(denial.group.has_value(), c.names_group);
        if (c.names_group) {
            EXPECT_EQ(*denial.group, "dialout");
        }
    }
}

TEST_F(PortAccessDenial, FollowsALinkToTheDeviceAndKeepsTheNameGiven)
{
    auto const target = device("ttyACM0", m_dialout, 0660);
    auto const link = m_dir + "/antenna";
    ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0);
    // The group has to come from the file behind the link, while the port keeps the link's own
    // name, the one the user chose.
    auto const json = app::to_json(app::describe_port_access_denial(link));
    EXPECT_EQ(
        json, (app::json { { "port", link }, { "user", "root" }, { "group", "dialout" }, { "fix", "join-group" } }));
}

TEST_F(PortAccessDenial, AMissingDeviceIsLeftToAnAdministrator)
{
    // The directory exists but this file was never created, so there is no group or mode to base
    // advice on.
    auto const json = app::to_json(app::describe_port_access_denial(m_dir + "/gone"));
    EXPECT_EQ(json["fix"], "administrator");
    EXPECT_TRUE(json["group"].is_null());
}

}
