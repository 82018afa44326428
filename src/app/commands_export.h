#pragma once

#include "app_handle.h"
#include "result.h"

namespace app {

// "recording_export" {id, format: "gpx"|"kml"|"csv", title?}: asks where to save
// (the desktop's save dialog, titled `title`), then writes the recording's track there on a
// thread of its own. Answers at once; "recording-export-state" events tell
// what follows: {id, format, state: "running"|"done"|"failed"|"cancelled",
// progress (0 to 1), path, points, message}.
CommandResult cmd_recording_export(json const& args, AppHandle const& app);

}
