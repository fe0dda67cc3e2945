/*
 * Turns a station's name into a journal's file name and brings a journal kept at an old path into
 * its new place. MergeOldJournal locks both files before it reads either, lets HasEntries decide
 * whether there is anything to carry over, and renames the old file last, so that the next start
 * finds nothing at the old path.
 */
#include "ledger/JournalPlace.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

#include "ledger/ELedger.h"
#include "platform/AtomicFile.h"
#include "platform/FileCalls.h"

namespace {

bool HasEntries(const std::string& text) {
    // Only the header, the token and starts: nothing of a hand-out.
    size_t start = 0;
    // Only lines ended by a newline count, so a last line cut off in mid-write is no entry. An
    // empty line gives '\n' as its kind and matches nothing.
    for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
        char kind = text[start];
        if (kind == 'L' || kind == 'T' || kind == 'O' || kind == 'R') return true;
    }
    return false;
}

} // namespace

std::string JournalFileName(const std::string& station) {
    std::string name;
    for (unsigned char c : station) {
        if (std::isalnum(c) || c == '-' || c == '_') {
            name += char(c);
        } else {
            // Room for '%', two hex digits and the terminating zero: ':' becomes "%3A".
            char hex[4];
            std::snprintf(hex, sizeof hex, "%%%02X", c);
            name += hex;
        }
    }
    // A lone "%" cannot come from a name with text in it, where two hex digits follow each '%', so
    // the empty name shares its file with no other.
    return (name.empty() ? "%" : name) + ".journal";
}

void MergeOldJournal(const std::string& oldPath, const std::string& newPath) {
    int old = cport::OpenFile(oldPath, cport::kFileRead);
    if (old < 0) return; // nothing left beside mac.txt
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{old};
    auto refuse = [&](const std::string& why) {
        throw ELedger(TLedgerFault::lfConfig, "The journal " + oldPath + " from an earlier version " + why);
    };
    if (cport::LockFile(old) != 0) refuse("is in use by a station still running; stop it first");
    // The new journal is taken over only while no station has it open.
    int fresh = cport::OpenFile(newPath, cport::kFileReadWrite | cport::kFileCreate, 0660);
    if (fresh < 0) refuse("cannot be taken in: " + newPath + ": " + std::strerror(errno));
    Closer freshCloser{fresh};
    if (cport::LockFile(fresh) != 0) refuse("cannot be taken in: " + newPath + " is in use");
    std::string oldText, newText;
    if (int e = cport::ReadWholeFile(oldPath, oldText))
        refuse(std::string("cannot be read: ") + std::strerror(e));
    cport::ReadWholeFile(newPath, newText);
    if (HasEntries(oldText)) {
        if (HasEntries(newText))
            refuse("and " + newPath +
                   " both hold addresses; start the station that wrote the old one from its "
                   "own folder first, or release it");
        // Replaced before the rename below: when this fails, the old journal still stands whole
        // under its old name.
        if (int e = cport::ReplaceFileAtomically(newPath, oldText))
            refuse("cannot be taken into " + newPath + ": " + std::strerror(e));
    }
    if (cport::RenameFile(oldPath, oldPath + ".merged") != 0)
        refuse(std::string("cannot be renamed after it was taken in: ") + std::strerror(errno));
}

bool JournalHasEntries(const std::string& path) {
    std::string text;
    return cport::ReadWholeFile(path, text) == 0 && HasEntries(text);
}
