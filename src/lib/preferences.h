#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "result.h"

namespace app {

// The user's preferences (language, port, link and correction settings) as
// one JSON object of texts, kept by the host in a file of its own. The page
// hands over the whole object at each change; the host replaces the file so
// that a crash or power loss at any moment leaves either the old or the new
// object, whole, and the change is on disk when the command answers.
class PreferenceFile {
public:
    virtual ~PreferenceFile() = default;
    // The file's bytes; nullopt when there is no file yet.
    virtual Result<std::optional<std::string>> read() = 0;
    // Writes a new file beside the old one, forces it to disk, then renames
    // it over the old one and forces the folder's entry to disk too.
    virtual Status replace(std::string_view text) = 0;
};

// The user's file: "corvel-stelo/preferences.json" in the user's
// configuration folder ($XDG_CONFIG_HOME, else ~/.config on Linux).
PreferenceFile& system_preference_file();

// A preference file at `path` (its folder is made on first write).
std::unique_ptr<PreferenceFile> preference_file_at(std::string path);

// Larger objects are refused rather than written: the few settings the
// console keeps are a few hundred bytes.
inline constexpr std::size_t MAX_PREFERENCES_BYTES = 64 * 1024;

inline constexpr std::string_view PREFERENCES_UNREADABLE = "Préférences illisibles";
inline constexpr std::string_view PREFERENCES_NOT_SAVED = "Préférences non enregistrées";

// The stored object, or null when nothing was stored yet. A file that is not
// an object of texts fails with PREFERENCES_UNREADABLE.
CommandResult load_preferences(PreferenceFile& file);

// Stores `values`, which must be an object whose members are all texts.
Status save_preferences(PreferenceFile& file, json const& values);

}
