/*
 * Writes, reads and atomically replaces files through raw descriptors, and works out the default
 * recordings folder and the room left on a disk. Each opening function checks its descriptor, then
 * hands it to an object whose destructor closes it. Recording files and whole-file replacement
 * share one write loop, and their failures tell a full disk from other errors; the reading side
 * returns only a message.
 */
#include "recording_files.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <system_error>
#include <unistd.h>

#include "app_identity.h"

namespace app {

namespace {

FileFailure failure_from_errno(char const* call, int error)
{
    // A file-size limit or a spent quota counts as full too; EIO, for example, leaves the flag
    // false.
    bool const full = error == ENOSPC || error == EFBIG || error == EDQUOT;
    return FileFailure { full, std::string(call) + ": " + std::system_category().message(error) };
}

FileStatus write_all(int fd, std::span<std::uint8_t const> bytes)
{
    // The kernel may take only part: if 4096 of 10000 bytes go out, the loop continues with the
    // last 5904. After a failure, bytes already written stay in the file.
    while (!bytes.empty()) {
        ssize_t const n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return std::unexpected(failure_from_errno("write", errno));
        }
        // Zero sets no errno and would loop forever, so it is reported as a full disk.
        if (n == 0)
            return std::unexpected(failure_from_errno("write", ENOSPC));
        bytes = bytes.subspan(static_cast<std::size_t>(n));
    }
    return {};
}

class PosixRecordingFile final : public RecordingFile {
public:
    explicit PosixRecordingFile(int fd)
        : m_fd(fd)
    {
    }
    ~PosixRecordingFile() override { ::close(m_fd); }
    // A copy would close the same descriptor twice, perhaps after its number had been reused for
    // another file.
    PosixRecordingFile(PosixRecordingFile const&) = delete;
    PosixRecordingFile& operator=(PosixRecordingFile const&) = delete;

    FileStatus write(std::span<std::uint8_t const> bytes) override { return write_all(m_fd, bytes); }

    FileStatus sync() override
    {
        if (::fdatasync(m_fd) < 0)
            return std::unexpected(failure_from_errno("fdatasync", errno));
        return {};
    }

private:
    int m_fd;
};

class PosixReadableFile final : public ReadableFile {
public:
    PosixReadableFile(int fd, std::uint64_t size)
        : m_fd(fd)
        , m_size(size)
    {
    }
    ~PosixReadableFile() override { ::close(m_fd); }
    PosixReadableFile(PosixReadableFile const&) = delete;
    PosixReadableFile& operator=(PosixReadableFile const&) = delete;

    std::uint64_t size() const override { return m_size; }

    Result<std::size_t> read_at(std::uint64_t offset, std::span<std::uint8_t> buffer) override
    {
        for (;;) {
            // pread leaves the descriptor's position alone, so calls don't depend on their order.
            // The count may be below the buffer's size, and is 0 at the end of the file.
            ssize_t const n = ::pread(m_fd, buffer.data(), buffer.size(), static_cast<off_t>(offset));
            if (n >= 0)
                return static_cast<std::size_t>(n);
            if (errno != EINTR)
                return failure(std::system_category().message(errno));
        }
    }

private:
    int m_fd;
    std::uint64_t m_size;
};

}

Result<std::unique_ptr<ReadableFile>> open_readable_file(std::string const& path)
{
    // O_NONBLOCK: opening a FIFO for reading would otherwise wait for a
    // writer forever. It means nothing for the regular files kept.
    int const fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ELOOP)
            return failure("lien symbolique refusé");
        return failure(std::system_category().message(errno));
    }
    struct stat info { };
    if (::fstat(fd, &info) < 0) {
        // close may overwrite errno, so it is saved first.
        int const error = errno;
        ::close(fd);
        return failure(std::system_category().message(error));
    }
    if (!S_ISREG(info.st_mode)) {
        ::close(fd);
        return failure("pas un fichier ordinaire");
    }
    return std::make_unique<PosixReadableFile>(fd, static_cast<std::uint64_t>(info.st_size));
}

std::expected<std::unique_ptr<RecordingFile>, FileFailure> create_recording_file(std::string const& path)
{
    // O_EXCL makes an existing path fail with EEXIST instead of being overwritten.
    int const fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0)
        return std::unexpected(failure_from_errno("open", errno));
    return std::make_unique<PosixRecordingFile>(fd);
}

FileStatus replace_file(std::string const& path, std::string const& content)
{
    // The same folder means the same filesystem, which rename needs to swap the files in one step.
    std::string const temporary = path + ".new";
    int const fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        return std::unexpected(failure_from_errno("open", errno));
    auto written = write_all(fd, { reinterpret_cast<std::uint8_t const*>(content.data()), content.size() });
    // The data is flushed before the rename, so the final name doesn't point to unwritten content
    // after a crash. Later steps are skipped after an error, which keeps the first one.
    if (written && ::fdatasync(fd) < 0)
        written = std::unexpected(failure_from_errno("fdatasync", errno));
    ::close(fd);
    if (written && ::rename(temporary.c_str(), path.c_str()) < 0)
        written = std::unexpected(failure_from_errno("rename", errno));
    if (!written)
        ::unlink(temporary.c_str());
    return written;
}

Result<std::uint64_t> free_disk_bytes(std::string const& path)
{
    struct statvfs info { };
    if (::statvfs(path.c_str(), &info) < 0)
        return failure("statvfs: " + std::system_category().message(errno));
    // f_bavail leaves out blocks reserved for root; 1000 blocks of 4096 bytes give 4096000.
    return static_cast<std::uint64_t>(info.f_bavail) * info.f_frsize;
}

std::string default_recordings_root()
{
    std::string data;
    // A relative XDG_DATA_HOME is ignored, as if unset.
    if (char const* xdg = std::getenv("XDG_DATA_HOME"); xdg && xdg[0] == '/')
        data = xdg;
    else if (char const* home = std::getenv("HOME"); home && home[0])
        data = std::string(home) + "/.local/share";
    else
        data = "/tmp";
    return data + "/" + std::string(EXECUTABLE_NAME) + "/recordings";
}

}
