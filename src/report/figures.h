#pragma once

// The report's figures, section by section, from the session's data and
// the periods each looks at. Plain numbers in JSON (SI units and degrees,
// the unit in the member's name); null where the recording has nothing to
// measure.

#include <span>

#include "epoch.h"
#include "result.h"
#include "session_data.h"

namespace report {

app::json identity_figures(SessionData const& data);
app::json sky_figures(SessionData const& data, SessionPhases const& phases);
app::json fix_figures(SessionData const& data, SessionPhases const& phases);
// From the analysis layer's epochs of the same recording.
app::json position_figures(std::span<analysis::Epoch const> epochs, SessionPhases const& phases);
app::json attitude_figures(std::span<analysis::Epoch const> epochs, SessionPhases const& phases);
app::json compass_figures(SessionData const& data, SessionPhases const& phases);
app::json correction_figures(SessionData const& data, SessionPhases const& phases, app::json const& position);

// Rounds for the document: figures read the same on every machine and in
// every run (no trailing noise of the last bits).
double rounded(double value, int decimals);
app::json rounded_or_null(std::optional<double> value, int decimals);

}
