/*
 * Keeps a station's journal: a text file of one entry per line, read back as a whole at start and
 * appended to while running. An entry is a kind letter and comma-separated fields, with free text
 * escaped so that commas and line ends cannot break the line; EncodeJournalEntry and
 * DecodeJournalLine must agree on the order of the fields. TLedgerJournal holds the file through
 * one descriptor, which Open sets and locks; Append and Compact throw without it. Compact goes
 * through a side file, and the next Open finishes a compaction that was interrupted.
 */
#include "ledger/LedgerJournal.h"

#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <unistd.h>
#include <utility>

#include "ledger/ELedger.h"
#include "ledger/LedgerAddress.h"
#include "platform/AtomicFile.h"
#include "platform/FileCalls.h"

namespace {

// The header begins with "#", which is no kind letter, so it cannot be taken for another entry.
constexpr const char* kHeader = "# ledger journal of station ";
// Marks a side file as complete. It is not a journal entry, and DecodeJournalLine would refuse it,
// so RecoverCompaction strips it before copying.
constexpr const char* kEnd = "# end\n";

// Replaces the two characters that structure a line, the carriage return and the escape sign
// itself by "%" and two hex digits: "a,b%" becomes "a%2Cb%25". Other bytes pass unchanged.
std::string Escape(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (c == '%' || c == ',' || c == '\n' || c == '\r') {
            char hex[4];
            std::snprintf(hex, sizeof hex, "%%%02X", unsigned(static_cast<unsigned char>(c)));
            out += hex;
        } else {
            out += c;
        }
    }
    return out;
}

int HexDigit(char c) {
    return c >= '0' && c <= '9'   ? c - '0'
           : c >= 'A' && c <= 'F' ? c - 'A' + 10
           : c >= 'a' && c <= 'f' ? c - 'a' + 10
                                  : -1;
}

// Reverses Escape: "%2C" gives 2 * 16 + 12 = 44, the comma. The field name serves the error
// message alone.
std::string Unescape(const std::string& text, const char* field) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out += text[i];
            continue;
        }
        // A digit beyond the end of the text counts as -1, so a field ending in "%" or "%2" is
        // refused like one with a wrong digit.
        int high = i + 1 < text.size() ? HexDigit(text[i + 1]) : -1;
        int low = i + 2 < text.size() ? HexDigit(text[i + 2]) : -1;
        if (high < 0 || low < 0) throw EJournalLine(std::string("the ") + field + " has a broken escape");
        out += char(high * 16 + low);
        i += 2;
    }
    return out;
}

// Keeps empty fields and returns at least one element, even for an empty line, so f[0] can be read
// without a check. Splitting before unescaping is what lets a field contain a comma.
std::vector<std::string> Split(const std::string& line) {
    std::vector<std::string> fields;
    size_t start = 0;
    for (size_t comma; (comma = line.find(',', start)) != std::string::npos; start = comma + 1)
        fields.push_back(line.substr(start, comma - start));
    fields.push_back(line.substr(start));
    return fields;
}

// Stricter than ParseMacAddress, which also takes separators: the length and the digits are
// checked first, so "00:11:22:aa:bb:cc" is refused in a journal.
uint64_t Address(const std::string& text, const char* field = "address") {
    bool digits = text.size() == 12;
    for (char c : text)
        digits = digits && HexDigit(c) >= 0;
    auto value = digits ? ParseMacAddress(text) : std::nullopt;
    if (!value)
        throw EJournalLine(std::string("the ") + field + " \"" + text + "\" is not twelve hex digits");
    return *value;
}

// Takes digits only up to the end of the field; a sign, a blank, a trailing letter or an overflow
// is an error. With emptyIsZero an empty field gives 0, which stands for no hand-out number.
long long Number(const std::string& text, const char* field, bool emptyIsZero = false) {
    if (text.empty() && emptyIsZero) return 0;
    long long value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc() || end != text.data() + text.size() || value < 0)
        throw EJournalLine(std::string("the ") + field + " \"" + text + "\" is not a number");
    return value;
}

// Checks the characters and not the form. None of those allowed needs escaping, which is why the
// encoder can write times as they are; a time with other characters would not be read back.
std::string Time(const std::string& text) {
    for (char c : text)
        if (!(c >= '0' && c <= '9') && !std::strchr("-:.TZ+ ", c))
            throw EJournalLine("the time \"" + text + "\" is not a time");
    return text;
}

// Compares with the names the encoder writes, so the two cannot drift apart. A new outcome must be
// added to this list, or journals that contain it are refused as damaged.
TLedgerOutcome OutcomeFromName(const std::string& name) {
    for (auto o : {TLedgerOutcome::loSent, TLedgerOutcome::loShort, TLedgerOutcome::loFailed,
                   TLedgerOutcome::loReturned})
        if (name == LedgerOutcomeName(o)) return o;
    throw EJournalLine("the outcome \"" + name + "\" is unknown");
}

TLedgerCheck CheckFromName(const std::string& name) {
    for (auto c : {TLedgerCheck::lcVerified, TLedgerCheck::lcMismatch, TLedgerCheck::lcUnverified})
        if (name == LedgerCheckName(c)) return c;
    throw EJournalLine("the check \"" + name + "\" is unknown");
}

struct TKindLetter {
    TJournalKind kind;
    char letter;
};
// Used in both directions, by Letter and by DecodeJournalLine. Letters must stay distinct, and
// changing one makes existing journals unreadable or gives their lines another meaning.
constexpr TKindLetter kLetters[] = {
    {TJournalKind::jkToken, 'K'},   {TJournalKind::jkMacFile, 'F'},      {TJournalKind::jkStart, 'S'},
    {TJournalKind::jkClaimed, 'C'}, {TJournalKind::jkLeased, 'L'},       {TJournalKind::jkTaken, 'T'},
    {TJournalKind::jkOutcome, 'O'}, {TJournalKind::jkReturning, 'R'},    {TJournalKind::jkReturned, 'G'},
    {TJournalKind::jkDropped, 'D'}, {TJournalKind::jkWritten, 'W'},      {TJournalKind::jkAwaiting, 'A'},
    {TJournalKind::jkChecked, 'V'}, {TJournalKind::jkCheckWritten, 'Y'}, {TJournalKind::jkSeen, 'E'},
};

char Letter(TJournalKind kind) {
    for (const auto& k : kLetters)
        if (k.kind == kind) return k.letter;
    // For a kind outside the table, such as the header, whose line is written without this letter.
    return '#';
}

// The limits count the kind letter as a field, while the message leaves it out: a lone "T" checked
// against 2 and 4 is reported as having 0 fields, not 1 to 3.
void Count(const std::vector<std::string>& f, size_t least, size_t most) {
    if (f.size() < least || f.size() > most)
        throw EJournalLine("a \"" + f[0] + "\" entry has " + std::to_string(f.size() - 1) + " fields, not " +
                           std::to_string(least - 1) +
                           (most > least ? " to " + std::to_string(most - 1) : std::string()));
}

} // namespace

TJournalEntry TJournalEntry::Text(TJournalKind kind, std::string text) {
    TJournalEntry e;
    e.kind = kind;
    e.text = std::move(text);
    return e;
}

TJournalEntry TJournalEntry::Start(TJournalStart start) {
    TJournalEntry e;
    e.kind = TJournalKind::jkStart;
    e.start = std::move(start);
    return e;
}

TJournalEntry TJournalEntry::Handout(TJournalKind kind, const THandout& h) {
    TJournalEntry e;
    e.kind = kind;
    e.handout = h;
    return e;
}

TJournalEntry TJournalEntry::Taken(const THandout& h, std::string port) {
    TJournalEntry e = Handout(TJournalKind::jkTaken, h);
    e.port = std::move(port);
    return e;
}

TJournalEntry TJournalEntry::Outcome(const TLedgerOutcomeRecord& o) {
    // The address and hand-out number are copied into handout as well, so a reader can find them
    // there for outcomes as for the simpler kinds. Check does the same.
    TJournalEntry e = Handout(TJournalKind::jkOutcome, {o.address, o.handout});
    e.outcome = o;
    return e;
}

TJournalEntry TJournalEntry::Check(const TLedgerCheckRecord& c) {
    TJournalEntry e = Handout(TJournalKind::jkChecked, {c.address, c.handout});
    e.check = c;
    return e;
}

TJournalEntry TJournalEntry::Seen(const TLedgerSeen& s) {
    TJournalEntry e;
    e.kind = TJournalKind::jkSeen;
    e.seen = s;
    return e;
}

// Returns the entry as one line with its line end. Fields may be added at the end of a kind if the
// decoder goes on accepting the shorter form, as it does for taken and outcome lines.
std::string EncodeJournalEntry(const TJournalEntry& e) {
    const std::string k(1, Letter(e.kind));
    const std::string address = MacAddressDigits(e.handout.address),
                      handout = std::to_string(e.handout.handout);
    switch (e.kind) {
    case TJournalKind::jkHeader: return kHeader + Escape(e.text) + "\n";
    case TJournalKind::jkToken:
    case TJournalKind::jkClaimed:
    case TJournalKind::jkMacFile: return k + "," + Escape(e.text) + "\n";
    case TJournalKind::jkStart:
        return k + "," + Escape(e.start.nonce) + "," + Escape(e.start.boot) + "," + Escape(e.start.host) +
               "," + Escape(e.start.process) + "\n";
    case TJournalKind::jkTaken: return k + "," + address + "," + Escape(e.port) + "," + handout + "\n";
    case TJournalKind::jkOutcome: {
        const TLedgerOutcomeRecord& o = e.outcome;
        return k + "," + MacAddressDigits(o.address) + "," + LedgerOutcomeName(o.outcome) + "," +
               std::to_string(o.sent) + "," + std::to_string(o.total) + "," + o.time + "," + Escape(o.port) +
               "," + Escape(o.detail) + "," + std::to_string(o.handout) + "," + Escape(o.device) + "\n";
    }
    case TJournalKind::jkChecked: {
        const TLedgerCheckRecord& c = e.check;
        return k + "," + MacAddressDigits(c.address) + "," + std::to_string(c.handout) + "," +
               LedgerCheckName(c.check) + "," + c.time + "," + Escape(c.port) + "," + Escape(c.reported) +
               "," + Escape(c.device) + "," + (c.inDevice ? MacAddressDigits(*c.inDevice) : std::string()) +
               "\n";
    }
    // An unknown timeline or address is written as an empty field and read back as not set, which
    // keeps it apart from a real 0.
    case TJournalKind::jkSeen:
        return k + "," + Escape(e.seen.system) + "," +
               (e.seen.timeline ? std::to_string(*e.seen.timeline) : std::string()) + "," +
               std::to_string(e.seen.handout) + "," +
               (e.seen.address ? MacAddressDigits(*e.seen.address) : std::string()) + "\n";
    // The remaining kinds carry a hand-out and nothing else: address 001122000001 with number 7
    // leased becomes "L,001122000001,7".
    default: return k + "," + address + "," + handout + "\n";
    }
}

// Expects a line without its line end and throws EJournalLine for whatever it cannot read in full,
// so that damage is not passed over.
TJournalEntry DecodeJournalLine(const std::string& line) {
    if (line.rfind(kHeader, 0) == 0)
        return TJournalEntry::Text(TJournalKind::jkHeader,
                                   Unescape(line.substr(std::strlen(kHeader)), "station"));
    std::vector<std::string> f = Split(line);
    std::optional<TJournalKind> kind;
    for (const auto& k : kLetters)
        if (f[0].size() == 1 && f[0][0] == k.letter) kind = k.kind;
    // The quoted text is cut to 20 characters, since a damaged line may be long.
    if (!kind) throw EJournalLine("\"" + f[0].substr(0, 20) + "\" is no kind of entry");
    switch (*kind) {
    case TJournalKind::jkToken:
    case TJournalKind::jkClaimed:
    case TJournalKind::jkMacFile:
        Count(f, 2, 2);
        // A token and a claim mean nothing without their text; the mac file entry may be empty.
        if (*kind != TJournalKind::jkMacFile && f[1].empty()) throw EJournalLine("the token is empty");
        return TJournalEntry::Text(*kind, Unescape(f[1], "text"));
    case TJournalKind::jkStart:
        Count(f, 5, 5);
        return TJournalEntry::Start({Unescape(f[1], "nonce"), Unescape(f[2], "boot"), Unescape(f[3], "host"),
                                     Unescape(f[4], "process")});
    case TJournalKind::jkTaken: {
        // "T,ADDRESS" and "T,ADDRESS,PORT" are from before hand-out numbers.
        Count(f, 2, 4);
        THandout h{Address(f[1]), f.size() > 3 ? Number(f[3], "hand-out", true) : 0};
        return TJournalEntry::Taken(h, f.size() > 2 ? Unescape(f[2], "port") : "");
    }
    case TJournalKind::jkOutcome: {
        Count(f, 8, 10);
        TLedgerOutcomeRecord o;
        o.address = Address(f[1]);
        o.outcome = OutcomeFromName(f[2]);
        o.sent = Number(f[3], "sent byte count");
        o.total = Number(f[4], "total byte count");
        o.time = Time(f[5]);
        o.port = Unescape(f[6], "port");
        o.detail = Unescape(f[7], "detail");
        // Lines of eight or nine fields are accepted too: a missing hand-out number becomes 0 and
        // a missing device an empty text.
        o.handout = f.size() > 8 ? Number(f[8], "hand-out", true) : 0;
        o.device = f.size() > 9 ? Unescape(f[9], "device") : "";
        return TJournalEntry::Outcome(o);
    }
    case TJournalKind::jkChecked: {
        Count(f, 9, 9);
        TLedgerCheckRecord c;
        c.address = Address(f[1]);
        c.handout = Number(f[2], "hand-out", true);
        c.check = CheckFromName(f[3]);
        c.time = Time(f[4]);
        c.port = Unescape(f[5], "port");
        c.reported = Unescape(f[6], "reported text");
        c.device = Unescape(f[7], "device");
        if (!f[8].empty()) c.inDevice = Address(f[8], "address in the device");
        return TJournalEntry::Check(c);
    }
    case TJournalKind::jkSeen: {
        Count(f, 5, 5);
        TLedgerSeen s;
        s.system = Unescape(f[1], "system");
        if (!f[2].empty()) {
            long long tl = Number(f[2], "timeline");
            // The timeline is kept as an int, so 2147483648 is refused here before the cast could
            // change its value.
            if (tl > 0x7fffffff) throw EJournalLine("the timeline \"" + f[2] + "\" is too large");
            s.timeline = int(tl);
        }
        s.handout = Number(f[3], "hand-out", true);
        if (!f[4].empty()) s.address = Address(f[4]);
        return TJournalEntry::Seen(s);
    }
    default:
        Count(f, 2, 3);
        return TJournalEntry::Handout(*kind,
                                      {Address(f[1]), f.size() > 2 ? Number(f[2], "hand-out", true) : 0});
    }
}

// Stores the path and leaves the file alone; creating, locking and reading wait for Open.
TLedgerJournal::TLedgerJournal(std::string path) : path_(std::move(path)) {}

TLedgerJournal::~TLedgerJournal() {
    Close();
}

// Resetting fd_ makes a second call harmless and makes Append and Compact refuse to work until the
// next Open.
void TLedgerJournal::Close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

// Returns once the text has been written in full and synced, so a caller may rely on the entries
// before it acts on them. A failure can leave part of the text in the file.
void TLedgerJournal::Write(const std::string& text) {
    const char* p = text.data();
    size_t left = text.size();
    while (left) {
        ssize_t n = ::write(fd_, p, left);
        // A signal may interrupt the call before a byte was written; the same piece is tried
        // again. A short write simply goes round the loop with what is left.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0)
            throw ELedger(TLedgerFault::lfConfig, "Cannot write " + path_ + ": " + std::strerror(errno));
        p += n;
        left -= size_t(n);
    }
    if (cport::SyncFileData(fd_) != 0)
        throw ELedger(TLedgerFault::lfConfig, "Cannot write " + path_ + ": " + std::strerror(errno));
}

void TLedgerJournal::Truncate(size_t size) {
    if (cport::TruncateFile(fd_, std::int64_t(size)) != 0)
        throw ELedger(TLedgerFault::lfConfig, "Cannot write " + path_ + ": " + std::strerror(errno));
}

// The entries go out as one text with one sync at the end. A crash in between can leave the first
// few of them and a cut line, which Open removes.
void TLedgerJournal::Append(const std::vector<TJournalEntry>& entries) {
    if (fd_ < 0) throw ELedger(TLedgerFault::lfConfig, path_ + " is not open");
    std::string text;
    for (const TJournalEntry& e : entries)
        text += EncodeJournalEntry(e);
    Write(text);
}

// Replaces the journal's content by the given entries, which must therefore hold whatever is still
// needed.
void TLedgerJournal::Compact(const std::vector<TJournalEntry>& entries) {
    if (fd_ < 0) throw ELedger(TLedgerFault::lfConfig, path_ + " is not open");
    std::string text;
    for (const TJournalEntry& e : entries)
        text += EncodeJournalEntry(e);
    const std::string side = SidePath();
    // The complete side file has to exist before the journal is emptied. From then until its
    // removal it holds the new content, so a crash after Truncate loses nothing.
    if (int e = cport::ReplaceFileAtomically(side, text + kEnd))
        throw ELedger(TLedgerFault::lfConfig, "Cannot write " + side + ": " + std::strerror(e));
    // The journal is rewritten in place instead of being replaced, so fd_ and its lock stay with
    // the file at path_. The descriptor was opened for appending, so writing starts at the new
    // end, here 0.
    Truncate(0);
    Write(text);
    cport::RemoveFile(side);
}

void TLedgerJournal::RecoverCompaction() {
    const std::string side = SidePath();
    std::string text;
    // Normally there is no side file, and there is nothing to finish.
    if (cport::ReadWholeFile(side, text) != 0) return;
    const std::string end = kEnd;
    // Without its end the side file was cut short, and the journal is still whole.
    if (text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0) {
        text.resize(text.size() - end.size());
        // Writes the same content again however far Compact got. The side file is still there
        // meanwhile, so a crash during recovery leads to another one at the next Open.
        Truncate(0);
        Write(text);
    }
    cport::RemoveFile(side);
}

// Returns the entries in file order, none for a new file, and adds remarks for the operator to
// notes. A call on an open journal closes it first.
std::vector<TJournalEntry> TLedgerJournal::Open(std::vector<std::string>& notes) {
    Close();
    fd_ = cport::OpenFile(path_, cport::kFileReadWrite | cport::kFileCreate | cport::kFileAppend, 0660);
    if (fd_ < 0) throw ELedger(TLedgerFault::lfConfig, "Cannot open " + path_ + ": " + std::strerror(errno));
    // The lock must be held before RecoverCompaction, which may empty and rewrite a file that
    // another station could be using.
    if (cport::LockFile(fd_) != 0) {
        Close();
        throw ELedger(TLedgerFault::lfConfig, path_ + " is in use by another station");
    }
    std::vector<TJournalEntry> entries;
    // From here on a failure must close the file again, or the object would stay open and locked
    // without its entries having been accepted.
    try {
        RecoverCompaction();
        std::string text;
        if (int e = cport::ReadWholeFile(path_, text))
            throw ELedger(TLedgerFault::lfConfig, "Cannot read " + path_ + ": " + std::strerror(e));
        size_t start = 0, number = 1;
        // Takes complete lines only; number counts from 1 for the message. An empty line is no
        // known kind and counts as damage.
        for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1, ++number) {
            try {
                entries.push_back(DecodeJournalLine(text.substr(start, end - start)));
            } catch (const EJournalLine& e) {
                throw ELedger(TLedgerFault::lfConfig,
                              path_ + ":" + std::to_string(number) + ": damaged entry, " + e.what() +
                                  "; the station programs nothing until the line is mended (the journal "
                                  "says what may be in a device)");
            }
        }
        // What follows the last line end is an append that was cut short. It is removed so that
        // the next entry does not join onto it: with "K,ab", a line end and "T,0011", start is 5
        // and the file is cut to 5 bytes.
        if (start < text.size()) {
            notes.push_back(path_ + ": the last line was cut short and is ignored");
            Truncate(start);
        }
    } catch (...) {
        Close();
        throw;
    }
    return entries;
}
