#include "ledger/LedgerStation.h"

#include <cerrno>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <set>
#include <sstream>
#include <sys/file.h>
#include <sys/time.h>
#include <type_traits>
#include <unistd.h>
#include <utility>

#include "ledger/ELedger.h"
#include "ledger/JournalPlace.h"
#include "ledger/LedgerAddress.h"
#include "ledger/LedgerSchema.h"
#include "ledger/ProcessIdentity.h"
#include "platform/AtomicFile.h"
#include "platform/CalendarTime.h"

namespace {

constexpr auto kRest = std::chrono::seconds(10);

// Journal fields are kept free of commas and line ends.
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

std::string Unescape(const std::string& text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i)
        if (text[i] == '%' && i + 2 < text.size()) {
            out += char(std::stoi(text.substr(i + 1, 2), nullptr, 16));
            i += 2;
        } else {
            out += text[i];
        }
    return out;
}

std::vector<std::string> Fields(const std::string& line) {
    std::vector<std::string> fields;
    std::stringstream in(line);
    for (std::string f; std::getline(in, f, ',');)
        fields.push_back(f);
    if (!line.empty() && line.back() == ',') fields.emplace_back();
    return fields;
}

std::string NowText() {
    timeval tv{};
    ::gettimeofday(&tv, nullptr);
    tm t{};
    cport::UtcParts(tv.tv_sec, t);
    char text[64];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", t.tm_year + 1900, t.tm_mon + 1,
                  t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec, int(tv.tv_usec / 1000));
    return text;
}

TLedgerOutcome OutcomeFromName(const std::string& name) {
    for (auto o : {TLedgerOutcome::loSent, TLedgerOutcome::loShort, TLedgerOutcome::loFailed,
                   TLedgerOutcome::loReturned})
        if (name == LedgerOutcomeName(o)) return o;
    return TLedgerOutcome::loFailed;
}

std::string OutcomeLine(const TLedgerOutcomeRecord& o) {
    return "O," + MacAddressDigits(o.address) + "," + LedgerOutcomeName(o.outcome) + "," +
           std::to_string(o.sent) + "," + std::to_string(o.total) + "," + o.time + "," + Escape(o.port) +
           "," + Escape(o.detail) + "," + std::to_string(o.handout) + "," + Escape(o.device) + "\n";
}

TLedgerCheck CheckFromName(const std::string& name) {
    for (auto c : {TLedgerCheck::lcVerified, TLedgerCheck::lcMismatch, TLedgerCheck::lcUnverified})
        if (name == LedgerCheckName(c)) return c;
    return TLedgerCheck::lcUnverified;
}

// "V,ADDRESS,HANDOUT,CHECK,TIME,PORT,REPORTED,DEVICE,INDEVICE": a check to write.
std::string CheckLine(const TLedgerCheckRecord& c) {
    return "V," + MacAddressDigits(c.address) + "," + std::to_string(c.handout) + "," +
           LedgerCheckName(c.check) + "," + c.time + "," + Escape(c.port) + "," + Escape(c.reported) + "," +
           Escape(c.device) + "," + (c.inDevice ? MacAddressDigits(*c.inDevice) : std::string()) + "\n";
}

// "X,001122000005,17": an entry about one hand-out.
std::string Line(char kind, const THandout& h) {
    return std::string(1, kind) + "," + MacAddressDigits(h.address) + "," + std::to_string(h.handout) + "\n";
}

std::string Named(const THandout& h) {
    return MacAddressDigits(h.address) + " (hand-out " + std::to_string(h.handout) + ")";
}

// A field holding a hand-out number; lines from before hand-out numbers have none (0).
long long HandoutField(const std::vector<std::string>& f, size_t i) {
    if (i >= f.size() || f[i].empty()) return 0;
    try {
        return std::stoll(f[i]);
    } catch (...) {
        return -1; // matches no hand-out
    }
}

constexpr const char* kHeader = "# ledger journal of station ";
constexpr const char* kEnd = "# end\n";

} // namespace

TLedgerStation::TLedgerStation(TLedgerSettings settings, std::string station, std::string folder,
                               std::string macFile)
    : settings_(std::move(settings)), station_(std::move(station)),
      path_((folder.empty() || folder.back() == '/' ? folder : folder + "/") + JournalFileName(station_)),
      macFile_(std::move(macFile)), ledger_(settings_.conninfo, settings_.timeouts) {
    settings_.Check();
}

TLedgerStation::~TLedgerStation() {
    CloseFile();
}

void TLedgerStation::CloseFile() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

void TLedgerStation::Append(const std::string& lines) {
    const char* p = lines.data();
    size_t left = lines.size();
    while (left) {
        ssize_t n = ::write(fd_, p, left);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0)
            throw ELedger(TLedgerFault::lfConfig, "Cannot write " + path_ + ": " + std::strerror(errno));
        p += n;
        left -= size_t(n);
    }
    if (::fdatasync(fd_) != 0)
        throw ELedger(TLedgerFault::lfConfig, "Cannot write " + path_ + ": " + std::strerror(errno));
}

// The journal is rewritten in place, so its lock never leaves it: the new text goes to a
// side file first (complete once it ends with "# end"), then into the journal, then the side
// file goes. A crash in between leaves the side file, which the next open copies in again.
void TLedgerStation::Compact() {
    std::string text = kHeader + Escape(station_) + "\n" + "K," + token_ + "\n";
    if (!macFile_.empty()) text += "F," + Escape(macFile_) + "\n";
    for (const TStart& s : starts_)
        text += "S," + s.nonce + "," + Escape(s.boot) + "," + Escape(s.host) + "," + Escape(s.process) + "\n";
    if (claimed_) text += "C," + nonce_ + "\n";
    for (const auto& [h, e] : entries_) {
        if (e.kind == TKind::Leased)
            text += Line('L', h);
        else if (e.kind == TKind::Taken)
            text += "T," + MacAddressDigits(h.address) + "," + Escape(e.port) + "," +
                    std::to_string(h.handout) + "\n";
        else if (e.kind == TKind::Outcome)
            text += OutcomeLine(e.outcome);
        else if (e.kind == TKind::Returning)
            text += Line('R', h);
    }
    for (const auto& [h, c] : checks_)
        text += c.awaiting ? Line('A', h) : CheckLine(c.record);
    const std::string side = path_ + ".next";
    if (int e = cport::ReplaceFileAtomically(side, text + kEnd))
        throw ELedger(TLedgerFault::lfConfig, "Cannot write " + side + ": " + std::strerror(e));
    if (::ftruncate(fd_, 0) != 0)
        throw ELedger(TLedgerFault::lfConfig, "Cannot write " + path_ + ": " + std::strerror(errno));
    Append(text);
    ::unlink(side.c_str());
}

void TLedgerStation::RecoverCompaction() {
    const std::string side = path_ + ".next";
    std::string text;
    if (cport::ReadWholeFile(side, text) != 0) return;
    const std::string end = kEnd;
    if (text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0) {
        text.resize(text.size() - end.size());
        if (::ftruncate(fd_, 0) != 0)
            throw ELedger(TLedgerFault::lfConfig, "Cannot write " + path_ + ": " + std::strerror(errno));
        Append(text);
    }
    ::unlink(side.c_str());
}

void TLedgerStation::DropFromLease(const THandout& h) {
    for (auto it = lease_.begin(); it != lease_.end(); ++it)
        if (*it == h) {
            lease_.erase(it);
            return;
        }
}

// Rebuilds what the last runs left: the token, the starts since the last confirmed claim,
// the unused lease, what was taken without an outcome, outcomes the ledger has not got yet
// and returns it has not confirmed. Lines from before hand-out numbers name hand-out 0.
void TLedgerStation::Replay(const std::string& text, std::vector<std::string>& notes) {
    size_t start = 0;
    for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
        std::string line = text.substr(start, end - start);
        if (line.rfind(kHeader, 0) == 0) {
            owner_ = Unescape(line.substr(std::strlen(kHeader)));
            continue;
        }
        std::vector<std::string> f = Fields(line);
        if (f.size() >= 2 && f[0] == "K") {
            token_ = f[1];
            continue;
        }
        if (f.size() >= 5 && f[0] == "S") {
            starts_.push_back({f[1], Unescape(f[2]), Unescape(f[3]), Unescape(f[4])});
            continue;
        }
        if (f.size() >= 2 && f[0] == "C") {
            // A confirmed claim: earlier starts can no longer be what the ledger holds.
            while (!starts_.empty() && starts_.front().nonce != f[1])
                starts_.erase(starts_.begin());
            continue;
        }
        auto address = f.size() >= 2 ? ParseMacAddress(f[1]) : std::nullopt;
        if (!address) continue;
        if (f[0] == "L") {
            THandout h{*address, HandoutField(f, 2)};
            entries_[h] = {TKind::Leased, "", {}};
            lease_.push_back(h);
        } else if (f[0] == "T") {
            THandout h{*address, HandoutField(f, 3)};
            DropFromLease(h);
            entries_[h] = {TKind::Taken, f.size() > 2 ? Unescape(f[2]) : "", {}};
        } else if (f[0] == "O" && f.size() >= 8) {
            THandout h{*address, HandoutField(f, 8)};
            DropFromLease(h);
            TLedgerOutcomeRecord o{*address,         station_,
                                   Unescape(f[6]),   OutcomeFromName(f[2]),
                                   std::stoll(f[3]), std::stoll(f[4]),
                                   Unescape(f[7]),   f[5],
                                   h.handout,        f.size() > 9 ? Unescape(f[9]) : ""};
            entries_[h] = {TKind::Outcome, o.port, o};
        } else if (f[0] == "R") {
            THandout h{*address, HandoutField(f, 2)};
            DropFromLease(h);
            entries_[h] = {TKind::Returning, "", {}};
        } else if (f[0] == "A") {
            THandout h{*address, HandoutField(f, 2)};
            TLedgerCheckRecord c;
            c.address = h.address;
            c.station = station_;
            c.handout = h.handout;
            checks_[h] = {true, c};
        } else if (f[0] == "V" && f.size() >= 9) {
            THandout h{*address, HandoutField(f, 2)};
            TLedgerCheckRecord c{
                h.address,      station_, h.handout,      CheckFromName(f[3]),  Unescape(f[6]),
                Unescape(f[7]), f[4],     Unescape(f[5]), ParseMacAddress(f[8])};
            checks_[h] = {false, c};
        } else if (f[0] == "Y") {
            checks_.erase({*address, HandoutField(f, 2)});
        } else if (f[0] == "W" || f[0] == "G" || f[0] == "D") {
            THandout h{*address, HandoutField(f, 2)};
            DropFromLease(h);
            entries_.erase(h);
        }
    }
    if (start < text.size()) {
        notes.push_back(path_ + ": the last line was cut short and is ignored");
        Append("\n");
    }
}

bool TLedgerStation::ServerResting() const {
    return std::chrono::steady_clock::now() < restUntil_;
}
void TLedgerStation::Failed() {
    restUntil_ = std::chrono::steady_clock::now() + kRest;
    sync_ = true;
}

void TLedgerStation::Conflict(std::optional<uint64_t> address, const std::string& detail) {
    conflicts_.push_back({address, detail});
}

std::vector<TLedgerConflict> TLedgerStation::TakeConflicts() {
    return std::exchange(conflicts_, {});
}

void TLedgerStation::Lose(const std::string& why) {
    if (!lost_) Conflict(std::nullopt, why);
    lost_ = true;
}

template <class Fn> auto TLedgerStation::Server(Fn fn) -> decltype(fn()) {
    try {
        if constexpr (std::is_void_v<decltype(fn())>) {
            fn();
            restUntil_ = {};
        } else {
            auto result = fn();
            restUntil_ = {};
            return result;
        }
    } catch (const ELedger& e) {
        if (e.Fault() == TLedgerFault::lfNameLost)
            Lose(e.what());
        else if (e.Fault() == TLedgerFault::lfUnreachable || e.Fault() == TLedgerFault::lfTimeout)
            Failed();
        throw;
    }
}

void TLedgerStation::Claim(std::vector<std::string>& notes) {
    TProcessIdentity me = ThisProcess();
    std::set<std::string> mine;
    for (const TStart& s : starts_)
        mine.insert(s.nonce);
    TLedgerHolder holder{station_, token_, me.host, me.boot, me.process, nonce_, ""};
    TClaimResult r = Server([&] {
        CheckLedgerSchema(ledger_.Session());
        return ledger_.Claim(holder, mine, [&](const TLedgerHolder& h) {
            return h.process != me.process && ProcessAlive(h.process);
        });
    });
    claimed_ = true;
    journalKnowsAll_ = r.kind != TClaimKind::ckNew;
    Append("C," + nonce_ + "\n");
    starts_.erase(starts_.begin(), starts_.end() - 1);
    if (r.kind == TClaimKind::ckTakeover)
        Conflict(std::nullopt, "The station name " + station_ +
                                   " was held by an earlier start of this journal on another boot (a "
                                   "reboot, or a copy of this machine): " +
                                   std::to_string(r.burnt) +
                                   " addresses it held are marked failed and its lease is not used");
    if (r.kind == TClaimKind::ckNew && !entries_.empty())
        notes.push_back("The station name " + station_ +
                        " was free: the journal is compared with the ledger");
}

void TLedgerStation::ReturnUnused(const std::vector<THandout>& handouts) {
    if (handouts.empty()) return;
    std::string asked, settled;
    for (const THandout& h : handouts) {
        asked += Line('R', h);
        settled += Line('G', h);
    }
    // Journal first: whatever the answer, these are never used again here.
    Append(asked);
    for (const THandout& h : handouts) {
        DropFromLease(h);
        entries_[h] = {TKind::Returning, "", {}};
    }
    Server([&] { ledger_.ReturnHandouts(Who(), handouts); });
    Append(settled);
    for (const THandout& h : handouts)
        entries_.erase(h);
}

// Compares the journal with what the ledger gives to this station. Runs with the name held.
void TLedgerStation::Reconcile(std::vector<std::string>& notes) {
    std::vector<THandout> held = Server([&] { return ledger_.Held(Who()); });
    std::set<THandout> given(held.begin(), held.end());
    std::vector<THandout> unknown, toReturn;
    for (const THandout& h : held)
        if (!entries_.count(h)) unknown.push_back(h);
    std::vector<std::pair<THandout, TEntry>> entries(entries_.begin(), entries_.end());
    for (const auto& [h, e] : entries) {
        bool in = given.count(h) > 0;
        switch (e.kind) {
        case TKind::Leased:
            if (!in) {
                Append(Line('D', h));
                DropFromLease(h);
                entries_.erase(h);
                Conflict(h.address,
                         Named(h) + " of this station's lease is no longer its in the ledger (released or "
                                    "burnt); it is not used");
            }
            break;
        case TKind::Returning:
            if (in) {
                toReturn.push_back(h);
            } else {
                Append(Line('G', h));
                entries_.erase(h);
            }
            break;
        case TKind::Taken:
            if (taken_ && *taken_ == h) break; // the press in progress
            if (in) {
                Server([&] { ledger_.SettleUnknown(h, Who(), e.port); });
                notes.push_back(MacAddressDigits(h.address) +
                                " was taken before the station stopped: marked failed in the ledger");
            } else {
                Conflict(h.address,
                         Named(h) + " was taken before the station stopped, and the ledger no longer gives "
                                    "it to this station (released); it may be in a device");
            }
            Append(Line('W', h));
            entries_.erase(h);
            break;
        case TKind::Outcome: break; // written by WritePending
        }
    }
    if (!unknown.empty() && !journalKnowsAll_) {
        // Held under this name before this journal held it (a program from before names
        // were held): nothing proves them unused, so they are burnt.
        for (const THandout& h : unknown) {
            Server([&] { ledger_.SettleUnknown(h, Who(), ""); });
            Conflict(h.address,
                     Named(h) + " was held by this station name but is in no journal here; it may be in a "
                                "device and is marked failed");
        }
    } else if (!unknown.empty()) {
        ReturnUnused(unknown);
        for (const THandout& h : unknown)
            Conflict(h.address,
                     Named(h) + " was given to this station by the ledger but never reached its journal (an "
                                "answer was lost); it was never used and is returned");
    }
    ReturnUnused(toReturn);
    journalKnowsAll_ = true; // from now on every hand-out to this name is journalled here first
    sync_ = false;
}

void TLedgerStation::Sync(std::vector<std::string>& notes) {
    if (!claimed_) Claim(notes);
    Reconcile(notes);
}

std::vector<std::string> TLedgerStation::Open() {
    std::vector<std::string> notes;
    fd_ = ::open(path_.c_str(), O_RDWR | O_CREAT | O_APPEND | O_CLOEXEC, 0660);
    if (fd_ < 0) throw ELedger(TLedgerFault::lfConfig, "Cannot open " + path_ + ": " + std::strerror(errno));
    if (::flock(fd_, LOCK_EX | LOCK_NB) != 0) {
        CloseFile();
        throw ELedger(TLedgerFault::lfConfig, path_ + " is in use by another station");
    }
    try {
        RecoverCompaction();
        std::string text;
        if (int e = cport::ReadWholeFile(path_, text))
            throw ELedger(TLedgerFault::lfConfig, "Cannot read " + path_ + ": " + std::strerror(e));
        Replay(text, notes);
        if (!entries_.empty() && !owner_.empty() && owner_ != station_)
            throw ELedger(TLedgerFault::lfConfig, path_ + " holds addresses of station " + owner_ +
                                                      "; run that station here, or give this one that name");
        if (text.empty() || token_.empty() || owner_ != station_) {
            // A new journal, one from before tokens, or one whose station has nothing open.
            bool fresh = token_.empty() || owner_ != station_;
            if (fresh) {
                token_ = RandomToken();
                starts_.clear();
            }
            if (text.empty() || owner_ != station_) Append(kHeader + Escape(station_) + "\n");
            owner_ = station_;
            Append("K," + token_ + "\n" + (macFile_.empty() ? "" : "F," + Escape(macFile_) + "\n"));
        }
        // Whether the lease may be used before the ledger answers: the journal's last process
        // ran on this boot, and the lock we hold proves it has ended.
        TProcessIdentity me = ThisProcess();
        trustLease_ = !starts_.empty() && starts_.back().boot == me.boot && starts_.back().host == me.host;
        nonce_ = RandomToken();
        starts_.push_back({nonce_, me.boot, me.host, me.process});
        Append("S," + nonce_ + "," + Escape(me.boot) + "," + Escape(me.host) + "," + Escape(me.process) +
               "\n");
        // A check the last run did not see to its end cannot end now.
        std::string unverified;
        for (auto& [h, c] : checks_)
            if (c.awaiting) {
                c.awaiting = false;
                c.record.check = TLedgerCheck::lcUnverified;
                c.record.time = NowText();
                unverified += CheckLine(c.record);
            }
        if (!unverified.empty()) Append(unverified);
    } catch (...) {
        CloseFile();
        throw;
    }

    try {
        Sync(notes);
        auto more = WritePending();
        notes.insert(notes.end(), more.begin(), more.end());
        Compact();
    } catch (const ELedger& e) {
        bool outage = e.Fault() == TLedgerFault::lfUnreachable || e.Fault() == TLedgerFault::lfTimeout;
        if (!outage || lease_.empty() || !trustLease_) {
            CloseFile();
            if (outage && !lease_.empty())
                throw ELedger(e.Fault(), std::string(e.what()) +
                                             "; the lease in the journal was left by a process of another "
                                             "boot and is used only once the ledger confirms it");
            throw;
        }
        sync_ = true;
        notes.push_back(std::string(e.what()) + "; working on from the lease");
    }
    if (!lease_.empty()) notes.push_back(std::to_string(lease_.size()) + " addresses left of the lease");
    // Without the server, what the last run left open stays in the journal for the next start.
    return notes;
}

size_t TLedgerStation::Pending() const {
    size_t n = 0;
    for (const auto& [h, e] : entries_)
        n += e.kind == TKind::Outcome;
    for (const auto& [h, c] : checks_)
        n += !c.awaiting;
    return n;
}

bool TLedgerStation::WriteChecks(std::vector<std::string>& notes) {
    for (auto it = checks_.begin(); it != checks_.end();) {
        auto outcome = entries_.find(it->first);
        if (it->second.awaiting || (outcome != entries_.end() && outcome->second.kind == TKind::Outcome)) {
            ++it;
            continue;
        }
        const TLedgerCheckRecord& c = it->second.record;
        try {
            std::optional<std::string> conflict = Server([&] { return ledger_.RecordCheck(c, nonce_); });
            if (conflict) Conflict(c.inDevice, *conflict);
        } catch (const ELedger& e) {
            if (lost_) return false;
            if (e.Fault() != TLedgerFault::lfConflict) {
                notes.push_back(std::string(e.what()) + "; " + std::to_string(Pending()) +
                                " outcomes kept to be written later");
                return false;
            }
            Conflict(it->first.address, e.what());
        }
        // The ledger has burnt what of this station's lease the device holds: nothing to settle.
        std::string written = Line('Y', it->first);
        std::vector<THandout> burnt;
        for (const auto& [h, e] : entries_)
            if (c.inDevice && h.address == *c.inDevice && e.kind == TKind::Taken && !(taken_ && *taken_ == h))
                burnt.push_back(h);
        for (const THandout& h : burnt)
            written += Line('W', h);
        Append(written);
        for (const THandout& h : burnt)
            entries_.erase(h);
        it = checks_.erase(it);
    }
    return true;
}

std::vector<std::string> TLedgerStation::WritePending() {
    std::vector<std::string> notes;
    if (lost_) return notes;
    try {
        if (sync_ || !claimed_) Sync(notes);
    } catch (const ELedger& e) {
        if (lost_) return notes;
        notes.push_back(std::string(e.what()) + "; " + std::to_string(Pending()) +
                        " outcomes kept to be written later");
        return notes;
    }
    for (auto it = entries_.begin(); it != entries_.end();) {
        if (it->second.kind != TKind::Outcome) {
            ++it;
            continue;
        }
        try {
            Server([&] { ledger_.RecordOutcome(it->second.outcome, nonce_); });
        } catch (const ELedger& e) {
            if (lost_) return notes;
            if (e.Fault() != TLedgerFault::lfConflict) {
                notes.push_back(std::string(e.what()) + "; " + std::to_string(Pending()) +
                                " outcomes kept to be written later");
                return notes;
            }
            // The ledger says otherwise; it stays the judge, and the conflict is reported.
            Conflict(it->first.address, e.what());
        }
        Append(Line('W', it->first));
        it = entries_.erase(it);
    }
    WriteChecks(notes);
    return notes;
}

std::optional<uint64_t> TLedgerStation::Take(const std::string& port) {
    if (fd_ < 0) throw ELedger(TLedgerFault::lfConfig, "The ledger station is not open");
    if (lost_)
        throw ELedger(TLedgerFault::lfNameLost, "The station name " + station_ +
                                                    " is no longer held by this process; it programs "
                                                    "nothing more");
    std::optional<THandout> h;
    std::vector<std::string> ignored;
    // Outcomes kept through an outage follow the next press's send, never hold up its "S".
    const bool resting = ServerResting();
    if (settings_.lease <= 1) {
        if (sync_ || !claimed_) Sync(ignored);
        if (Pending() && !resting) WritePending();
        h = Server([&] { return ledger_.Reserve(settings_.range, Who(), port); });
        if (!h) return std::nullopt;
    } else {
        if (lease_.empty()) {
            if (sync_ || !claimed_) Sync(ignored);
            if (Pending() && !resting) WritePending();
            std::vector<THandout> fresh =
                Server([&] { return ledger_.Lease(settings_.range, Who(), settings_.lease); });
            if (fresh.empty()) return std::nullopt;
            std::string lines;
            for (const THandout& f : fresh)
                lines += Line('L', f);
            Append(lines);
            for (const THandout& f : fresh) {
                entries_[f] = {TKind::Leased, "", {}};
                lease_.push_back(f);
            }
        }
        h = lease_.front();
    }
    Append("T," + MacAddressDigits(h->address) + "," + Escape(port) + "," + std::to_string(h->handout) +
           "\n");
    DropFromLease(*h);
    entries_[*h] = {TKind::Taken, port, {}};
    taken_ = h;
    return h->address;
}

std::optional<std::string> TLedgerStation::Finish(TLedgerOutcome outcome, long long sent, long long total,
                                                  const std::string& detail, const std::string& device,
                                                  bool checkFollows) {
    if (!taken_) return std::nullopt;
    THandout h = *taken_;
    TLedgerOutcomeRecord o{h.address, station_, entries_[h].port, outcome,   sent,
                           total,     detail,   NowText(),        h.handout, device};
    taken_.reset();
    Append(OutcomeLine(o) + (checkFollows ? Line('A', h) : std::string()));
    entries_[h] = {TKind::Outcome, o.port, o};
    if (checkFollows) {
        TLedgerCheckRecord c;
        c.address = h.address;
        c.station = station_;
        c.handout = h.handout;
        c.port = o.port;
        checks_[h] = {true, c};
    }
    if (lost_) return std::nullopt;
    if (ServerResting())
        return MacAddressDigits(o.address) + ": outcome kept to be written to the ledger later";
    auto notes = WritePending();
    bool kept = false;
    for (const auto& [k, e] : entries_)
        kept |= k == h;
    if (kept) return notes.empty() ? std::string() : notes.back();
    return notes.empty() ? std::nullopt : std::optional<std::string>(notes.back());
}

std::optional<std::string> TLedgerStation::Check(uint64_t address, TLedgerCheck check,
                                                 const std::string& reported, const std::string& device,
                                                 std::optional<uint64_t> inDevice) {
    auto found = checks_.end();
    for (auto it = checks_.begin(); it != checks_.end(); ++it)
        if (it->first.address == address && it->second.awaiting) found = it;
    if (found == checks_.end())
        return MacAddressDigits(address) + ": no hand-out of this station awaits a check; its result is "
                                           "in the record only";
    const THandout h = found->first;
    TLedgerCheckRecord c = found->second.record;
    c.check = check;
    c.reported = reported;
    c.device = device;
    c.time = NowText();
    c.inDevice = inDevice && *inDevice != address ? inDevice : std::nullopt;
    // Journal first. An address of the lease that a device holds is never sent from here: it
    // is taken, so that it is burnt even if the ledger hears of the check only after a reconcile.
    std::string lines = CheckLine(c);
    std::vector<THandout> held;
    for (const THandout& l : lease_)
        if (c.inDevice && l.address == *c.inDevice) held.push_back(l);
    for (const THandout& l : held)
        lines += "T," + MacAddressDigits(l.address) + ",," + std::to_string(l.handout) + "\n";
    Append(lines);
    for (const THandout& l : held) {
        DropFromLease(l);
        entries_[l] = {TKind::Taken, "", {}};
    }
    found->second = {false, c};
    if (lost_) return std::nullopt;
    if (ServerResting()) return MacAddressDigits(address) + ": check kept to be written to the ledger later";
    auto notes = WritePending();
    if (checks_.count(h)) return notes.empty() ? std::string() : notes.back();
    return notes.empty() ? std::nullopt : std::optional<std::string>(notes.back());
}

std::vector<std::string> TLedgerStation::Close() {
    std::vector<std::string> notes;
    if (fd_ < 0) return notes;
    try {
        if (!lost_) {
            notes = WritePending();
            if (!lease_.empty()) {
                std::vector<THandout> unused(lease_.begin(), lease_.end());
                if (sync_ || !claimed_) {
                    // Journal the returns first, so the lease is never used again, then compare.
                    std::string asked;
                    for (const THandout& h : unused)
                        asked += Line('R', h);
                    Append(asked);
                    for (const THandout& h : unused)
                        entries_[h] = {TKind::Returning, "", {}};
                    lease_.clear();
                    Sync(notes);
                } else {
                    ReturnUnused(unused);
                }
                notes.push_back(std::to_string(unused.size()) +
                                " unused lease addresses returned to the ledger");
            }
            if (entries_.empty() && claimed_ && !sync_) Server([&] { ledger_.Free(Who()); });
        }
        Compact();
    } catch (const std::exception& e) {
        notes.push_back(std::string(e.what()) + "; the journal keeps what is left for the next start");
        try {
            Compact();
        } catch (const std::exception&) {
            // What was appended stays: the next start reads it.
        }
    }
    CloseFile();
    return notes;
}
