#pragma once
// The yield report as rows to show: each period's stations and slots, the period's total
// where it has more than one, then each slot's total and the grand total; and the writers
// of the plain-text table and of CSV.
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "station/YieldReport.h"

struct TYieldLine {
    std::string period; // "all" in the totals
    std::string station;
    std::string slot;
    TYieldCounts counts;
    double hours = 0; // the period's length; 0 in the totals
    bool total = false;
};

std::vector<TYieldLine> YieldLines(const TYieldReport& report);

// "83.3%", "-" without boards.
std::string YieldPercent(const TYieldCounts& counts);
// Programmed per hour of the period, "-" in the totals.
std::string YieldPerHour(const TYieldLine& line);
// "Times in KST (+0900); by day; since ...; until ..." as the page and the table head say it.
std::string YieldHeading(const TYieldReport& report);

void WriteYieldText(std::ostream& out, const TYieldReport& report, const std::string& source);
// Two tables, the rows and the failures by reason, a blank line between them.
void WriteYieldCsv(std::ostream& out, const TYieldReport& report);

// A field as CSV needs it: quoted when it holds a comma, quote, line end or leading space.
std::string CsvQuoted(const std::string& field);
