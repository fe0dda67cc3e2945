#pragma once
// The yield report as one self-contained page: no script, no style sheet or font from
// elsewhere, the charts inline SVG drawn here (boards per period as bars, the outcomes as
// one stacked bar), then the tables. Every text from a record is escaped.
#include <string>
#include <string_view>

#include "station/YieldReport.h"

std::string YieldHtml(const TYieldReport& report, const std::string& source);

// Text for HTML content and attribute values alike.
std::string HtmlEscaped(std::string_view text);
