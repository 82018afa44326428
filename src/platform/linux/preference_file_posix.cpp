#include "preferences.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <glib.h>
#include <system_error>

#include "app_identity.h"

namespace app {

namespace {

std::string reason(int error)
{
    // strerror shares one buffer between threads; this does not.
    return std::system_category().message(error);
}

// Writes all of `text` to `fd`, resuming after short writes and signals.
bool write_all(int fd, std::string_view text)
{
    while (!text.empty()) {
        ssize_t const n = ::write(fd, text.data(), text.size());
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        // If 10 bytes are offered and write() takes 4, the next pass offers the remaining 6.
        text.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

class PosixPreferenceFile final : public PreferenceFile {
public:
    explicit PosixPreferenceFile(std::string path)
        : m_path(std::move(path))
        , m_folder(std::filesystem::path(m_path).parent_path().string())
    {
    }

    Result<std::optional<std::string>> read() override
    {
        // O_NONBLOCK: a FIFO in the file's place must not hold the read
        // forever; only a regular file is read.
        int const fd = ::open(m_path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) {
            if (errno == ENOENT)
                return std::optional<std::string>();
            return failure(reason(errno));
        }
        struct stat info { };
        if (::fstat(fd, &info) < 0 || !S_ISREG(info.st_mode)) {
            ::close(fd);
            return failure("pas un fichier ordinaire");
        }
        std::string text;
        char buffer[4096];
        for (;;) {
            ssize_t const n = ::read(fd, buffer, sizeof buffer);
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0) {
                int const error = errno;
                ::close(fd);
                return failure(reason(error));
            }
            if (n == 0)
                break;
            text.append(buffer, static_cast<std::size_t>(n));
            if (text.size() > 4 * MAX_PREFERENCES_BYTES) {
                ::close(fd);
                return failure("fichier trop volumineux");
            }
        }
        ::close(fd);
        return std::optional<std::string>(std::move(text));
    }

    Status replace(std::string_view text) override
    {
        // An error here is not reported: if the folder is missing, mkostemp() fails next and gives
        // the reason.
        std::error_code ignored;
        std::filesystem::create_directories(m_folder, ignored);
        // Only the user reads the file: it names their port and caster.
        std::string temporary = m_path + ".XXXXXX";
        int const fd = ::mkostemp(temporary.data(), O_CLOEXEC);
        if (fd < 0)
            return failure(reason(errno));
        if (!write_all(fd, text) || ::fsync(fd) != 0) {
            int const error = errno;
            ::close(fd);
            ::unlink(temporary.c_str());
            return failure(reason(error));
        }
        // A failed close() skips the rename, so the old file stays in place.
        if (::close(fd) != 0 || ::rename(temporary.c_str(), m_path.c_str()) != 0) {
            int const error = errno;
            ::unlink(temporary.c_str());
            return failure(reason(error));
        }
        // The rename itself lives in the folder: without this it may be
        // lost with the power even though the new file's bytes are on disk.
        int const folder = ::open(m_folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (folder >= 0) {
            ::fsync(folder);
            ::close(folder);
        }
        return {};
    }

private:
    std::string m_path;
    std::string m_folder;
};

}

std::unique_ptr<PreferenceFile> preference_file_at(std::string path)
{
    return std::make_unique<PosixPreferenceFile>(std::move(path));
}

PreferenceFile& system_preference_file()
{
    // The initialiser runs once, even when several threads make the first call together.
    static auto const file = [] {
        g_autofree char* path
            = g_build_filename(g_get_user_config_dir(), EXECUTABLE_NAME.data(), "preferences.json", nullptr);
        return preference_file_at(path);
    }();
    return *file;
}

}
