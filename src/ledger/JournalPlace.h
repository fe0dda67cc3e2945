#pragma once
// Where a station's ledger journal lives: a folder the running user can write, never beside
// the program (an installed program's folder is root's). The package prepares
// /var/lib/mac-writer for the group mac-writer; without it, the user's state folder
// ($XDG_STATE_HOME/mac-writer, by default ~/.local/state/mac-writer). $MAC_WRITER_JOURNAL_DIR,
// an absolute path, comes before both (a test run's own folder). One journal per station
// name on a machine: the name, escaped into a file name, is the key; the MAC file is only
// noted inside.
#include <string>

// The folder, created when missing. Raises ELedger lfConfig when it cannot be made.
std::string JournalFolder();
// "bench1%3AttyUSB0.journal": every byte but letters, digits, '-' and '_' as %XX, so a name
// is never a path.
std::string JournalFileName(const std::string& station);

// A journal an older version kept beside mac.txt (`oldPath`) is taken into `newPath` at the
// first start: moved when the new one is empty or missing, and then renamed
// "<old>.merged". Raises ELedger lfConfig (the station does not start) when both hold
// entries, or the old one is in use or cannot be moved.
void MergeOldJournal(const std::string& oldPath, const std::string& newPath);

// Whether the journal at `path` holds anything of a hand-out (a lease, a take, an outcome or
// a return); false when there is none.
bool JournalHasEntries(const std::string& path);
