#pragma once

// The installation report of one recording: every figure computed from the
// recording's files alone, so support makes the same report from the
// owner's copy. The same folder gives the same document, byte for byte.

#include <string>

#include "report_texts.h"
#include "result.h"

namespace report {

app::Result<app::json> make_report(std::string const& folder, Language language);

// Writes the report of `folder` to `output`, a ".pdf" or a ".json" file.
app::Status write_report(std::string const& folder, std::string const& output, Language language);

}
