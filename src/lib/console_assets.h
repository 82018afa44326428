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

// Answers a request of the web view's own scheme for `uri`, whose path the
// engine gives as `path`: only addresses under `origin` followed by "/", and
// only paths in `files`, compared byte for byte. Nothing is decoded or
// normalised, so no spelling of a path ("..", "%2e%2e", an absolute file
// name) can name anything outside the table: all of them are not found.
std::optional<ServedFile> serve_request(
    std::span<EmbeddedFile const> files, std::string_view origin, std::string_view uri, std::string_view path);

Result<std::string> decompress(EmbeddedFile const& file);

}
