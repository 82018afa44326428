#include "pty_link.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <system_error>
#include <termios.h>
#include <unistd.h>

namespace sim {

namespace {

std::string os_text(char const* call) { return std::string(call) + ": " + std::system_category().message(errno); }

// Raw 8N1 on the device side: no echo, no line editing, no CR/LF mapping.
// The host sets its own mode when it opens the device; this keeps the pair
// sane before that (an echoing device would send our stream back to us).
app::Status make_raw(std::string const& device)
{
    int const fd = ::open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return app::failure(os_text("open device"));
    termios tio {};
    if (::tcgetattr(fd, &tio) == 0) {
        ::cfmakeraw(&tio);
        tio.c_cflag |= CLOCAL | CREAD;
        ::tcsetattr(fd, TCSANOW, &tio);
    }
    // Closing our only descriptor marks the device as hung up, so the master
    // reports POLLHUP until a host opens it: that is how a peer is detected.
    ::close(fd);
    return {};
}

}

PtyLink::~PtyLink() { close(); }

app::Status PtyLink::open(std::optional<std::string> const& link_path)
{
    close();
    int const master = ::posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (master < 0)
        return app::failure(os_text("posix_openpt"));
    char name[128];
    if (::grantpt(master) != 0 || ::unlockpt(master) != 0 || ::ptsname_r(master, name, sizeof name) != 0) {
        auto text = os_text("pseudo-terminal set-up");
        ::close(master);
        return app::failure(text);
    }
    m_master = master;
    m_device = name;
    if (auto raw = make_raw(m_device); !raw) {
        close();
        return raw;
    }

    m_link = link_path;
    if (m_link) {
        // Never replace anything but a symbolic link: the path is given by
        // the user and might name a real file by mistake.
        struct stat st { };
        if (::lstat(m_link->c_str(), &st) == 0 && !S_ISLNK(st.st_mode)) {
            auto const path = *m_link;
            m_link.reset();
            close();
            return app::failure(path + " exists and is not a symbolic link");
        }
        // Make the link under a temporary name and rename it into place, so the
        // path never names a half-made link.
        std::string const temporary = *m_link + ".new-" + std::to_string(::getpid());
        ::unlink(temporary.c_str());
        if (::symlink(m_device.c_str(), temporary.c_str()) != 0 || ::rename(temporary.c_str(), m_link->c_str()) != 0) {
            auto text = os_text(("link " + *m_link).c_str());
            ::unlink(temporary.c_str());
            m_link.reset();
            close();
            return app::failure(text);
        }
    }
    return {};
}

void PtyLink::close()
{
    remove_link();
    if (m_master >= 0)
        ::close(m_master);
    m_master = -1;
    m_device.clear();
}

void PtyLink::remove_link()
{
    if (!m_link)
        return;
    char target[256];
    ssize_t const n = ::readlink(m_link->c_str(), target, sizeof target - 1);
    if (n > 0 && std::string(target, static_cast<std::size_t>(n)) == m_device)
        ::unlink(m_link->c_str());
}

bool PtyLink::peer_present() const
{
    if (m_master < 0)
        return false;
    pollfd p { m_master, POLLIN, 0 };
    if (::poll(&p, 1, 0) < 0)
        return false;
    return (p.revents & POLLHUP) == 0;
}

void PtyLink::discard_unread()
{
    if (m_master < 0)
        return;
    int const fd = ::open(m_device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return;
    ::tcflush(fd, TCIFLUSH);
    ::close(fd);
}

}
