#pragma once
// One field of a CSV line (RFC 4180): as it is, or quoted with its quotes doubled when it
// holds a comma, a quote or a line end.
#include <string>

namespace cport {

std::string CsvField(const std::string& field);

} // namespace cport
