/*
 * Reads a whole file into memory through open_readable_file, refusing one larger than the caller's
 * limit before allocating anything for it.
 */
#include "recording_files.h"

namespace app {

Result<std::string> read_small_file(std::string const& path, std::size_t max_bytes)
{
    auto file = open_readable_file(path);
    if (!file)
        return failure(file.error());
    if ((*file)->size() > max_bytes)
        return failure("fichier trop volumineux (plus de " + std::to_string(max_bytes) + " octets)");
    // The file may grow after the open: what is read stays within the bound.
    std::string text(static_cast<std::size_t>((*file)->size()), '\0');
    std::size_t have = 0;
    while (have < text.size()) {
        auto got = (*file)->read_at(have, { reinterpret_cast<std::uint8_t*>(text.data()) + have, text.size() - have });
        if (!got)
            return failure(got.error());
        // The file became shorter after it was opened: the loop would never end without this, and
        // the text is cut to what was read.
        if (*got == 0)
            break;
        have += *got;
    }
    text.resize(have);
    return text;
}

}
