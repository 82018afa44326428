#pragma once

// The report's own texts in the application's five languages, kept in one
// table (report_texts.cpp): the report is made by the host, without the
// console's dictionary. Keys are the French texts.

#include <optional>
#include <string>
#include <string_view>

namespace report {

enum class Language : std::uint8_t { Fr, En, Es, It, Ar };

// "fr", "en", "es", "it", "ar"; none for any other code.
std::optional<Language> language_of(std::string_view code);
std::string_view language_code(Language language);
bool right_to_left(Language language);

// The text in `language`; the French key itself when the table has none.
std::string_view text(Language language, std::string_view french);

}
