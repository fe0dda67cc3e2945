// JournalFolder on Linux: the package's folder, or the user's state folder.
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include "ledger/ELedger.h"
#include "ledger/JournalPlace.h"

namespace {

constexpr const char* kSystemFolder = "/var/lib/mac-writer";

// Makes every missing folder of `path` (0700 for the user's own).
void MakeFolders(const std::string& path) {
    for (size_t at = 1; at != std::string::npos;) {
        at = path.find('/', at + 1);
        std::string part = path.substr(0, at);
        if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST)
            throw ELedger(TLedgerFault::lfConfig,
                          "Cannot make the journal's folder " + part + ": " + std::strerror(errno));
    }
}

} // namespace

std::string JournalFolder() {
    // A folder named for these processes alone (a test run's, a second installation's) comes
    // before the system's, which root can always write.
    const char* own = std::getenv("MAC_WRITER_JOURNAL_DIR");
    if (own && own[0] == '/') {
        MakeFolders(own);
        return own;
    }
    if (::access(kSystemFolder, W_OK | X_OK) == 0) return kSystemFolder;
    std::string folder;
    const char* state = std::getenv("XDG_STATE_HOME");
    if (state && state[0] == '/') {
        folder = std::string(state) + "/mac-writer";
    } else {
        const char* home = std::getenv("HOME");
        if (!home || !*home) {
            const passwd* pw = ::getpwuid(::getuid());
            home = pw ? pw->pw_dir : "/tmp";
        }
        folder = std::string(home) + "/.local/state/mac-writer";
    }
    MakeFolders(folder);
    return folder;
}
