#pragma once
// A moment as the record, the ledger's journal and its exports write it: UTC to the
// millisecond, "2026-12-15T13:20:08.123Z".
#include <string>

namespace cport {

// Now.
std::string UtcTimeText();

} // namespace cport
