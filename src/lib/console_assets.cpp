/*
 * Answers the web view's requests from the files built into the executable. A request passes the
 * address check, then an exact search by path, and the entry found is decompressed anew and paired
 * with its content type. A foreign address, an unknown path and a damaged file all end as nullopt.
 */
#include "console_assets.h"

#include <array>
#include <utility>

#include <brotli/decode.h>

namespace app {

namespace {

constexpr std::array<std::pair<std::string_view, std::string_view>, 10> CONTENT_TYPES { {
    { ".html", "text/html" },
    { ".js", "text/javascript" },
    { ".mjs", "text/javascript" },
    { ".css", "text/css" },
    { ".png", "image/png" },
    { ".svg", "image/svg+xml" },
    { ".json", "application/json" },
    { ".woff2", "font/woff2" },
    { ".ico", "image/x-icon" },
    { ".txt", "text/plain" },
} };

}

std::string_view content_type_for(std::string_view path)
{
    // The dot is part of each suffix, so "/a.mjs" does not match ".js". Case counts: "/A.PNG" gets
    // the fallback type.
    for (auto const& [extension, type] : CONTENT_TYPES) {
        if (path.ends_with(extension))
            return type;
    }
    return "application/octet-stream";
}

Result<std::string> decompress(EmbeddedFile const& file)
{
    std::string bytes(file.size, '\0');
    // Goes in as the room available and comes back as the bytes written. It is checked below
    // because a shorter result would leave zero bytes at the end.
    std::size_t decoded = bytes.size();
    auto const status = BrotliDecoderDecompress(
        file.compressed.size(), file.compressed.data(), &decoded, reinterpret_cast<std::uint8_t*>(bytes.data()));
    if (status != BROTLI_DECODER_RESULT_SUCCESS || decoded != file.size)
        return failure("embedded file " + std::string(file.path) + " is damaged");
    return bytes;
}

std::optional<ServedFile> serve_embedded(std::span<EmbeddedFile const> files, std::string_view path)
{
    for (auto const& file : files) {
        if (file.path != path)
            continue;
        auto bytes = decompress(file);
        if (!bytes)
            return std::nullopt;
        return ServedFile { std::move(*bytes), content_type_for(path) };
    }
    return std::nullopt;
}

std::optional<ServedFile> serve_request(
    std::span<EmbeddedFile const> files, std::string_view origin, std::string_view uri, std::string_view path)
{
    if (!uri.starts_with(origin) || !uri.substr(origin.size()).starts_with('/'))
        return std::nullopt;
    return serve_embedded(files, path);
}

}
