// JournalFolder on Windows: %LOCALAPPDATA%\mac-writer, this user's own and never roaming
// (a journal belongs to the machine its station runs on). $MAC_WRITER_JOURNAL_DIR, an
// absolute path ("C:\...", "\\server\share\..."), comes first as on Linux.
#include <cstdlib>
#include <string>

#include "ledger/ELedger.h"
#include "ledger/JournalPlace.h"
#include "platform/AtomicFile.h"

namespace {

bool IsAbsolute(const std::string& path) {
    return (path.size() >= 3 && path[1] == ':' && (path[2] == '\\' || path[2] == '/')) ||
           path.rfind("\\\\", 0) == 0;
}

std::string Made(const std::string& folder) {
    if (int err = cport::MakeFolders(folder))
        throw ELedger(TLedgerFault::lfConfig,
                      "Cannot make the journal's folder " + folder + " (errno " + std::to_string(err) + ")");
    return folder;
}

} // namespace

std::string JournalFolder() {
    const char* own = std::getenv("MAC_WRITER_JOURNAL_DIR");
    if (own && IsAbsolute(own)) return Made(own);
    const char* local = std::getenv("LOCALAPPDATA");
    if (!local || !IsAbsolute(local))
        throw ELedger(TLedgerFault::lfConfig, "LOCALAPPDATA names no folder: the journal has no place");
    return Made(std::string(local) + "\\mac-writer");
}
