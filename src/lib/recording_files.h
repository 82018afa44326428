#pragma once

// The file operations a recording needs, behind a small interface so the
// recorder itself stays platform-neutral.

#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>

#include "result.h"

namespace app {

// Why a file operation failed: a full disk (or a file size limit) is told
// apart from other failures because the user's remedy differs.
struct FileFailure {
    bool disk_full = false;
    std::string reason; // the system's text
};

using FileStatus = std::expected<void, FileFailure>;

// A file a recording appends to. Not safe for concurrent use: the
// recording's writer thread alone owns it.
class RecordingFile {
public:
    virtual ~RecordingFile() = default;
    // Writes every byte or fails; a short write (a limit reached half-way)
    // is a failure.
    virtual FileStatus write(std::span<std::uint8_t const> bytes) = 0;
    // Waits until the written data is on the disk.
    virtual FileStatus sync() = 0;
};

// A recording's file opened for reading. Files on disk are input like any
// other: only a regular file opens, never through a link, and the open never
// waits on a FIFO or a device put in its place.
class ReadableFile {
public:
    virtual ~ReadableFile() = default;
    // The size when it was opened.
    virtual std::uint64_t size() const = 0;
    // Up to `buffer.size()` bytes from `offset`; 0 at the end.
    virtual Result<std::size_t> read_at(std::uint64_t offset, std::span<std::uint8_t> buffer) = 0;
};

// Opens `path` for reading as ReadableFile says. The failure is the
// system's text, or says that the path is not a regular file.
Result<std::unique_ptr<ReadableFile>> open_readable_file(std::string const& path);

// All of `path`, opened the same way, when it is at most `max_bytes` long.
Result<std::string> read_small_file(std::string const& path, std::size_t max_bytes);

// Creates `path`, which must not exist yet, for appending.
std::expected<std::unique_ptr<RecordingFile>, FileFailure> create_recording_file(std::string const& path);

// Replaces `path` by `content` in one step: a reader sees the old or the
// new file, never a half-written one, even after a crash.
FileStatus replace_file(std::string const& path, std::string const& content);

// Bytes an unprivileged user may still write on the file system of `path`.
Result<std::uint64_t> free_disk_bytes(std::string const& path);

// Where recordings are kept: "$XDG_DATA_HOME/corvel-stelo/recordings" (the
// data folder defaults to ~/.local/share).
std::string default_recordings_root();

}
