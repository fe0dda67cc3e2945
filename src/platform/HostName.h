#pragma once
// This machine's name as stations, records, labels and the ledger's holders say it.
#include <string>

namespace cport {

// gethostname(), or "localhost" when the machine has none.
std::string HostName();

} // namespace cport
