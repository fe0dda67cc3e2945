#pragma once
// A station's ledger journal on disk: one line per entry, appended and flushed before the
// station acts on it, so that after a crash the file tells what may have gone out.
//
//   # ledger journal of station NAME          the station the journal belongs to
//   K,TOKEN   F,MACFILE   S,NONCE,BOOT,HOST,PROCESS   C,NONCE
//   L|R|G|D|W|A|Y,ADDRESS,HANDOUT                 one hand-out (leased, returning, returned,
//                                                dropped, written, awaiting a check, check written)
//   T,ADDRESS,PORT,HANDOUT                        taken for a press
//   O,ADDRESS,OUTCOME,SENT,TOTAL,TIME,PORT,DETAIL,HANDOUT,DEVICE
//   V,ADDRESS,HANDOUT,CHECK,TIME,PORT,REPORTED,DEVICE,INDEVICE
//   E,SYSTEM,TIMELINE,HANDOUT,ADDRESS             the most the station has seen of the server
//
// Text fields are escaped (%, comma, CR and LF as %XX). Lines written before hand-out numbers
// lack the HANDOUT (and DEVICE) fields and name hand-out 0. Every field is checked when read:
// a damaged one anywhere raises, naming the file and the line; only a last line without its
// line end (a write the crash cut short, which nothing acted on) is dropped, with a note.
//
// Compaction rewrites the journal in place, so its lock never leaves it: the new text goes
// to a side file first (complete once it ends with "# end"), then into the journal, then the
// side file goes. A crash in between leaves the side file, which the next open copies in.
//
// One thread at a time. Every failure raises ELedger lfConfig with the file's name.
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "ledger/Ledger.h"

enum class TJournalKind {
    jkHeader,       // "#": text = the station's name
    jkToken,        // "K": text = the journal's token
    jkMacFile,      // "F": text = the MAC file the station used
    jkStart,        // "S": a process started on the journal
    jkClaimed,      // "C": text = the nonce the ledger confirmed as holding the name
    jkLeased,       // "L"
    jkTaken,        // "T": port
    jkOutcome,      // "O": outcome
    jkReturning,    // "R": asked to be returned
    jkReturned,     // "G": the ledger took the return
    jkDropped,      // "D": the ledger no longer gives it to this station
    jkWritten,      // "W": settled in the ledger
    jkAwaiting,     // "A": the device is being checked
    jkChecked,      // "V": check
    jkCheckWritten, // "Y": the check is in the ledger
    jkSeen,         // "E": seen
};

struct TJournalStart {
    std::string nonce, boot, host, process;
    bool operator==(const TJournalStart&) const = default;
};

// One line of the journal. Which fields mean something depends on the kind (see above);
// the outcome's and check's station are not stored (the journal's station is theirs).
struct TJournalEntry {
    TJournalKind kind = TJournalKind::jkHeader;
    std::string text;
    TJournalStart start;
    THandout handout;
    std::string port;
    TLedgerOutcomeRecord outcome;
    TLedgerCheckRecord check;
    TLedgerSeen seen;

    static TJournalEntry Text(TJournalKind kind, std::string text);
    static TJournalEntry Start(TJournalStart start);
    static TJournalEntry Handout(TJournalKind kind, const THandout& h);
    static TJournalEntry Taken(const THandout& h, std::string port);
    static TJournalEntry Outcome(const TLedgerOutcomeRecord& o);
    static TJournalEntry Check(const TLedgerCheckRecord& c);
    static TJournalEntry Seen(const TLedgerSeen& s);
};

// The line of an entry, line end included.
std::string EncodeJournalEntry(const TJournalEntry& entry);
// The entry of one line (without its line end); raises EJournalLine saying which field is damaged.
TJournalEntry DecodeJournalLine(const std::string& line);

class EJournalLine : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class TLedgerJournal {
public:
    explicit TLedgerJournal(std::string path);
    ~TLedgerJournal();
    TLedgerJournal(const TLedgerJournal&) = delete;
    TLedgerJournal& operator=(const TLedgerJournal&) = delete;

    // Opens and locks the file (made when missing), finishes a compaction a crash cut short
    // and reads every entry. A last line cut short is removed and said in `notes`. Raises
    // (and stays closed) when the file is in use by another journal, cannot be read, or holds
    // a damaged line ("PATH:LINE: ...").
    std::vector<TJournalEntry> Open(std::vector<std::string>& notes);
    bool IsOpen() const { return fd_ >= 0; }
    void Close();

    // Appends and flushes; on return the entries are on disk.
    void Append(const std::vector<TJournalEntry>& entries);
    void Append(const TJournalEntry& entry) { Append(std::vector<TJournalEntry>{entry}); }
    // Replaces the whole journal with `entries`, crash-safe (see above).
    void Compact(const std::vector<TJournalEntry>& entries);

    const std::string& Path() const { return path_; }
    std::string SidePath() const { return path_ + ".next"; }

private:
    void Write(const std::string& text);
    void Truncate(size_t size);
    void RecoverCompaction();

    std::string path_;
    int fd_ = -1;
};
