/*
 * Parses the "--report" command line, has the report written and gives the exit status: 0 done, 1
 * failed, 2 misused. The arguments are all checked before the report is begun, and each misuse
 * goes through refuse().
 */
#include "report_command_line.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "app_identity.h"
#include "preferences.h"
#include "report.h"

namespace app {

namespace {

// Ends with its own newline, so refuse() adds none.
constexpr char const* USAGE
    = "usage: corvel-stelo --report RECORDING_FOLDER OUTPUT.pdf|OUTPUT.json [--language fr|en|es|it|ar]\n";

// The language the user chose in the application, else French.
report::Language preferred_language()
{
    // Preferences that can't be read, a missing or non-string entry and an unknown language all
    // fall through to French.
    auto const stored = load_preferences(system_preference_file());
    if (stored && stored->is_object()) {
        auto const it = stored->find("stelo.lang");
        if (it != stored->end() && it->is_string())
            if (auto const language = report::language_of(it->get<std::string>()))
                return *language;
    }
    return report::Language::Fr;
}

int refuse(std::string const& reason)
{
    std::fprintf(stderr, "%s: %s\n%s", EXECUTABLE_NAME.data(), reason.c_str(), USAGE);
    return 2;
}

}

// Looks at the first argument only; "--report" further on is not seen here.
bool asks_for_report(int argc, char** argv) { return argc > 1 && std::strcmp(argv[1], "--report") == 0; }

int run_report_command(int argc, char** argv)
{
    // argc counts the program's name: 4 is "--report", folder and output, 6 adds "--language" and
    // its code.
    if (argc != 4 && argc != 6)
        return refuse("--report attend un dossier d'enregistrement et un fichier de sortie");
    std::optional<report::Language> language;
    if (argc == 6) {
        if (std::strcmp(argv[4], "--language") != 0)
            return refuse(std::string("option inconnue \"") + argv[4] + "\"");
        language = report::language_of(argv[5]);
        if (!language)
            return refuse(std::string("langue inconnue \"") + argv[5] + "\"");
    }
    std::string const output = argv[3];
    // The case matters: "a.pdf" passes, "a.PDF" is refused.
    if (!output.ends_with(".pdf") && !output.ends_with(".json"))
        return refuse("le rapport s'écrit dans un fichier .pdf ou .json : " + output);
    // The stored preferences are read only when no language was given.
    auto const written = report::write_report(argv[2], output, language ? *language : preferred_language());
    if (!written) {
        std::fprintf(stderr, "%s: %s\n", EXECUTABLE_NAME.data(), written.error().c_str());
        return 1;
    }
    std::printf("%s\n", output.c_str());
    return 0;
}

}
