#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "result.h"

namespace app {

// One file of the console build, stored Brotli-compressed in the executable.
struct EmbeddedFile {
    std::string_view path; // "/index.html", "/assets/index-….js", …
    std::span<std::uint8_t const> compressed;
    std::size_t size; // bytes once decompressed
};

// The generated table (console build output).
std::span<EmbeddedFile const> embedded_console_files();
// The application icon (PNG), also generated into the executable.
EmbeddedFile const& embedded_app_icon();

struct ServedFile {
    std::string bytes;
    std::string_view content_type;
};

// The content type that belongs to a path's extension.
std::string_view content_type_for(std::string_view path);

// Finds `path` in `files` and decompresses it; nullopt for any path that
// is not in the table.
std::optional<ServedFile> serve_embedded(std::span<EmbeddedFile const> files, std::string_view path);

Result<std::string> decompress(EmbeddedFile const& file);

}
