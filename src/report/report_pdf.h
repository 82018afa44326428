#pragma once

// The report as an A4 document to print: drawn with cairo, text set with
// pango (any script of the five languages), pictures as vector drawings so
// they print at the printer's own resolution.

#include <string>

#include "report_texts.h"
#include "result.h"

namespace report {

app::Status write_report_pdf(app::json const& report, std::string const& path, Language language);

}
