#pragma once

// Each item's verdict against the thresholds the report states, and the
// advice for an item that is not a pass.

#include "report_texts.h"
#include "result.h"

namespace report {

// The "verdicts" array, from the report's figure sections.
app::json verdicts_of(app::json const& report, Language language);

}
