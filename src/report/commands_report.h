#pragma once

// The bridge's commands of a commissioning session and its report:
//   commissioning_begin  {details}        marks the running recording as a
//                                         commissioning session, with the
//                                         installer's details
//   commissioning_step   {step, phase}    a step starts, ends or is skipped,
//                                         on the recording's clock
//   commissioning_finish {language}       ends the recording and saves the
//                                         report (PDF and JSON) in its folder
//   report_open          {id, kind, chooser}  opens a saved report with the
//                                         default application or the
//                                         desktop's "open with"

#include "bridge.h"

namespace report {

// The session under way; one at a time.
// NOLINTNEXTLINE(bugprone-exception-escape): moving its JSON leaves a null behind, which allocates nothing
struct CommissioningNote {
    std::string recording_id;
    app::json note = nullptr; // the metadata's "commissioning" member
};

app::CommandResult cmd_commissioning_begin(app::json const& args, app::AppHandle const& app);
app::CommandResult cmd_commissioning_step(app::json const& args, app::AppHandle const& app);
app::CommandResult cmd_commissioning_finish(app::json const& args, app::AppHandle const& app);
app::CommandResult cmd_report_open(app::json const& args, app::AppHandle const& app);

// The report's files in a recording's folder.
inline constexpr char const* REPORT_PDF = "installation-report.pdf";
inline constexpr char const* REPORT_JSON = "installation-report.json";

}
