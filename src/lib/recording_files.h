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
