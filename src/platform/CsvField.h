#pragma once
// One field of a CSV line (RFC 4180): as it is, or quoted with its quotes doubled when it
// holds a comma, a quote or a line end.
#include <string>

namespace cport {

std::string CsvField(const std::string& field);
// A field of free text someone typed or scanned (a board's serial), for a sheet opened in a
// spreadsheet too: one that starts as a formula would (=, +, -, @) gets a leading ' first.
std::string CsvTextField(const std::string& field);

} // namespace cport
