/*
 * Loads and stores the preferences as one JSON object of texts, with the same shape check in both
 * directions. The two commands apply load_preferences and save_preferences to the user's file, and
 * failures come back as French messages with the cause after the colon.
 */
#include "preferences.h"

#include "commands.h"
#include "json_limits.h"

namespace app {

namespace {

bool is_object_of_texts(json const& value)
{
    if (!value.is_object())
        return false;
    for (auto const& [key, member] : value.items()) {
        if (!member.is_string())
            return false;
    }
    return true;
}

}

CommandResult load_preferences(PreferenceFile& file)
{
    auto text = file.read();
    if (!text)
        return failure(std::string(PREFERENCES_UNREADABLE) + " : " + text.error());
    if (!*text)
        return json(nullptr);
    auto parsed = parse_bounded_json(**text);
    // A text that does not parse becomes null, which the shape check refuses like any other
    // non-object.
    json const values = parsed ? std::move(*parsed) : json();
    if (!is_object_of_texts(values))
        return failure(std::string(PREFERENCES_UNREADABLE) + " : le fichier est endommagé");
    return values;
}

Status save_preferences(PreferenceFile& file, json const& values)
{
    if (!is_object_of_texts(values))
        return failure(std::string(PREFERENCES_NOT_SAVED) + " : chaque valeur doit être un texte");
    // With `replace`, invalid UTF-8 becomes U+FFFD; the default handler would throw.
    std::string text = values.dump(2, ' ', false, json::error_handler_t::replace);
    // Checked before replace(), so a refusal leaves the stored file untouched.
    if (text.size() > MAX_PREFERENCES_BYTES)
        return failure(std::string(PREFERENCES_NOT_SAVED) + " : trop volumineuses");
    text.push_back('\n');
    auto status = file.replace(text);
    if (!status)
        return failure(std::string(PREFERENCES_NOT_SAVED) + " : " + status.error());
    return {};
}

CommandResult cmd_preferences_get(json const&, AppHandle const&) { return load_preferences(system_preference_file()); }

CommandResult cmd_preferences_set(json const& args, AppHandle const&)
{
    auto status = save_preferences(system_preference_file(), args.at("values"));
    if (!status)
        return failure(status.error());
    return json(nullptr);
}

}
