/*
 * Explains why the current user cannot open a serial port and which remedy applies. The device's
 * mode and owning group are read first, then the group is compared with two sources: the groups
 * this process holds and those the system database lists for the user. A group present in the
 * database but absent from the process means a new login is enough; absent from both, the user has
 * to join it. Any lookup that fails leaves the answer at an administrator's help.
 */
#include "port_access.h"

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <vector>

namespace app {

namespace {

std::vector<char> lookup_buffer()
{
    // sysconf gives -1 when the system states no size, hence the fallback; the value is a starting
    // size, not a limit, so callers grow the buffer on ERANGE.
    long const hint = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    return std::vector<char>(hint > 0 ? static_cast<std::size_t>(hint) : 16384);
}

struct Account {
    std::string name;
    gid_t primary_group = 0;
    bool known = false;
};

Account account_of(uid_t uid)
{
    passwd entry {};
    passwd* found = nullptr;
    for (auto buffer = lookup_buffer();; buffer.resize(buffer.size() * 2)) {
        int const rc = ::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found);
        // Doubling stops at 1 MiB: from 16384 bytes that is six retries, after which ERANGE falls
        // through and counts as not found.
        if (rc == ERANGE && buffer.size() < (1u << 20))
            continue;
        if (rc != 0 || !found)
            return { std::to_string(uid), 0, false };
        // pw_name points into the buffer, so it is copied into the Account before the buffer goes
        // away.
        return { entry.pw_name, entry.pw_gid, true };
    }
}

std::optional<std::string> group_name(gid_t gid)
{
    group entry {};
    group* found = nullptr;
    for (auto buffer = lookup_buffer();; buffer.resize(buffer.size() * 2)) {
        int const rc = ::getgrgid_r(gid, &entry, buffer.data(), buffer.size(), &found);
        if (rc == ERANGE && buffer.size() < (1u << 20))
            continue;
        if (rc != 0 || !found)
            return std::nullopt;
        return std::string(entry.gr_name);
    }
}

// The groups of this process, which it got when the user logged in.
bool session_has_group(gid_t gid)
{
    // POSIX leaves open whether getgroups includes the effective group, so it is tested
    // separately.
    if (::getegid() == gid)
        return true;
    int const count = ::getgroups(0, nullptr);
    if (count <= 0)
        return false;
    std::vector<gid_t> groups(static_cast<std::size_t>(count));
    int const got = ::getgroups(count, groups.data());
    return got > 0 && std::find(groups.begin(), groups.begin() + got, gid) != groups.begin() + got;
}

// The groups the system's database lists for the user: what the next login gets.
bool database_has_group(Account const& user, gid_t gid)
{
    std::vector<gid_t> groups(64);
    for (int attempt = 0; attempt < 8; ++attempt) {
        int count = static_cast<int>(groups.size());
        if (::getgrouplist(user.name.c_str(), user.primary_group, groups.data(), &count) >= 0)
            return std::find(groups.begin(), groups.begin() + count, gid) != groups.begin() + count;
        // On failure getgrouplist stores the needed size in count. Taking the larger of that and
        // double the old size ensures growth: 64 entries become 128, or 300 if 300 are needed.
        groups.resize(static_cast<std::size_t>(std::max(count, static_cast<int>(groups.size()) * 2)));
    }
    return false;
}

}

PortAccessDenial describe_port_access_denial(std::string const& port)
{
    Account const user = account_of(::geteuid());
    // Administrator is the default that each early return below hands back.
    PortAccessDenial denial { port, user.name, std::nullopt, PortAccessFix::Administrator };

    struct stat info { };
    if (::stat(port.c_str(), &info) != 0)
        return denial;
    // The group opens the device only when its members may both read and
    // write it; the superuser's group is never worth joining for that.
    bool const group_opens = (info.st_mode & (S_IRGRP | S_IWGRP)) == (S_IRGRP | S_IWGRP) && info.st_gid != 0;
    if (!group_opens)
        return denial;
    auto name = group_name(info.st_gid);
    if (!name)
        return denial;
    // From here the caller learns the group's name even when the remedy stays Administrator.
    denial.group = std::move(*name);
    if (session_has_group(info.st_gid))
        return denial; // refused all the same: something else is in the way
    // An unknown user has just the uid's digits as a name, which cannot be looked up in the group
    // database, so the default stands.
    if (user.known && database_has_group(user, info.st_gid))
        denial.fix = PortAccessFix::NewLogin;
    else if (user.known)
        denial.fix = PortAccessFix::JoinGroup;
    return denial;
}

}
