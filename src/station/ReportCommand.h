#pragma once
// mac-station report: the yield report over production records, on standard output as a
// table (or CSV), and as a page with --html FILE. Exit status 0; 1 when a record has a
// damaged line (named with its file and line on `err`, the rest still reported); 2 for bad
// arguments, or a record or page that cannot be read or written.
#include <ostream>
#include <string>
#include <vector>

// `args` are the words after "report"; `programFolder` holds the default mac-record.csv.
int RunReportCommand(const std::vector<std::string>& args, const std::string& programFolder,
                     std::ostream& out, std::ostream& err);

std::string ReportUsage();
