#pragma once

// "corvel-stelo --report RECORDING_FOLDER OUTPUT.pdf|OUTPUT.json
// [--language fr|en|es|it|ar]": the installation report of a recording,
// made without a window. Returns the exit status.

namespace app {

// Whether argv asks for a report (its first argument is "--report").
bool asks_for_report(int argc, char** argv);
int run_report_command(int argc, char** argv);

}
