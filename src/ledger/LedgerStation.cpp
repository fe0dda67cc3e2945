#include "ledger/LedgerStation.h"

#include <cerrno>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <set>
#include <sstream>
#include <sys/file.h>
#include <sys/time.h>
#include <unistd.h>

#include "ledger/ELedger.h"
#include "ledger/LedgerAddress.h"
#include "platform/AtomicFile.h"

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
    ::gmtime_r(&tv.tv_sec, &t);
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
           "," + Escape(o.detail) + "\n";
}

} // namespace

TLedgerStation::TLedgerStation(TLedgerSettings settings, std::string station, std::string folder)
    : settings_(std::move(settings)), station_(std::move(station)),
      path_((folder.empty() || folder.back() == '/' ? folder : folder + "/") + kJournal),
      ledger_(settings_.conninfo, settings_.timeouts) {
    settings_.Check();
}

TLedgerStation::~TLedgerStation() {
    if (fd_ >= 0) ::close(fd_);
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

void TLedgerStation::Compact() {
    std::string text = "# ledger journal of station " + Escape(station_) + "\n";
    for (uint64_t a : lease_)
        text += "L," + MacAddressDigits(a) + "\n";
    for (const auto& [a, o] : pending_)
        text += OutcomeLine(o);
    if (int e = cport::ReplaceFileAtomically(path_, text))
        throw ELedger(TLedgerFault::lfConfig, "Cannot write " + path_ + ": " + std::strerror(e));
    // The lock stays on the old inode until it is reopened.
    int fd = ::open(path_.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    if (fd < 0 || ::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        if (fd >= 0) ::close(fd);
        throw ELedger(TLedgerFault::lfConfig, "Cannot lock " + path_ + ": " + std::strerror(errno));
    }
    ::close(fd_);
    fd_ = fd;
}

bool TLedgerStation::ServerResting() const {
    return std::chrono::steady_clock::now() < restUntil_;
}
void TLedgerStation::Failed() {
    restUntil_ = std::chrono::steady_clock::now() + kRest;
}

std::vector<std::string> TLedgerStation::Open() {
    std::vector<std::string> notes;
    fd_ = ::open(path_.c_str(), O_RDWR | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd_ < 0) throw ELedger(TLedgerFault::lfConfig, "Cannot open " + path_ + ": " + std::strerror(errno));
    if (::flock(fd_, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd_);
        fd_ = -1;
        throw ELedger(TLedgerFault::lfConfig, path_ + " is in use by another station");
    }
    std::string text;
    if (int e = cport::ReadWholeFile(path_, text))
        throw ELedger(TLedgerFault::lfConfig, "Cannot read " + path_ + ": " + std::strerror(e));

    // Rebuild what the last run left: its unused lease, what it took without an outcome,
    // and outcomes the ledger has not got yet. A half-written last line is ignored.
    std::string owner;
    std::vector<uint64_t> leased;
    std::set<uint64_t> used, written;
    std::map<uint64_t, std::string> takenPort;
    size_t start = 0;
    for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
        std::string line = text.substr(start, end - start);
        if (line.rfind("# ledger journal of station ", 0) == 0) {
            owner = Unescape(line.substr(28));
            continue;
        }
        std::vector<std::string> f = Fields(line);
        auto address = f.size() >= 2 ? ParseMacAddress(f[1]) : std::nullopt;
        if (!address) continue;
        if (f[0] == "L")
            leased.push_back(*address);
        else if (f[0] == "T")
            used.insert(*address), takenPort[*address] = f.size() > 2 ? Unescape(f[2]) : "";
        else if (f[0] == "R")
            used.insert(*address);
        else if (f[0] == "W")
            written.insert(*address), pending_.erase(*address);
        else if (f[0] == "O" && f.size() >= 8) {
            takenPort.erase(*address);
            pending_[*address] = {*address,         station_,         Unescape(f[6]), OutcomeFromName(f[2]),
                                  std::stoll(f[3]), std::stoll(f[4]), Unescape(f[7]), f[5]};
        }
    }
    if (start < text.size()) {
        notes.push_back(path_ + ": the last line was cut short and is ignored");
        Append("\n");
    }
    bool live = !pending_.empty() || !takenPort.empty();
    for (uint64_t a : leased)
        if (!used.count(a)) lease_.push_back(a), live = true;
    if (live && !owner.empty() && owner != station_) {
        ::close(fd_);
        fd_ = -1;
        throw ELedger(TLedgerFault::lfConfig, path_ + " holds addresses of station " + owner +
                                                  "; run that station here, or give this one that name");
    }
    if (text.empty()) Append("# ledger journal of station " + Escape(station_) + "\n");
    if (!lease_.empty()) notes.push_back(std::to_string(lease_.size()) + " addresses left of the lease");

    try {
        ledger_.Prepare();
        for (const auto& [a, port] : takenPort) {
            ledger_.SettleUnknown(a, station_, port);
            pending_.erase(a);
            notes.push_back(MacAddressDigits(a) +
                            " was taken before the station stopped: marked failed in the ledger");
        }
        takenPort.clear();
        auto more = WritePending();
        notes.insert(notes.end(), more.begin(), more.end());
        Compact();
    } catch (const ELedger& e) {
        if (e.Fault() == TLedgerFault::lfConfig || e.Fault() == TLedgerFault::lfSchema || lease_.empty()) {
            ::close(fd_);
            fd_ = -1;
            throw;
        }
        Failed();
        notes.push_back(std::string(e.what()) + "; working on from the lease");
    }
    // Without the server, what the last run left open stays in the journal for the next start.
    return notes;
}

std::vector<std::string> TLedgerStation::WritePending() {
    std::vector<std::string> notes;
    while (!pending_.empty()) {
        auto it = pending_.begin();
        try {
            ledger_.RecordOutcome(it->second);
        } catch (const ELedger& e) {
            if (e.Fault() != TLedgerFault::lfConflict) {
                Failed();
                notes.push_back(std::string(e.what()) + "; " + std::to_string(pending_.size()) +
                                " outcomes kept to be written later");
                return notes;
            }
            // The ledger says otherwise; it stays the judge, the journal keeps the line.
            notes.push_back(e.what());
        }
        Append("W," + MacAddressDigits(it->first) + "\n");
        pending_.erase(it);
    }
    return notes;
}

std::optional<uint64_t> TLedgerStation::Take(const std::string& port) {
    if (fd_ < 0) throw ELedger(TLedgerFault::lfConfig, "The ledger station is not open");
    std::optional<uint64_t> address;
    if (settings_.lease <= 1) {
        if (!pending_.empty() && !ServerResting()) WritePending();
        try {
            address = ledger_.Reserve(settings_.range, station_, port);
            restUntil_ = {};
        } catch (const ELedger&) {
            Failed();
            throw;
        }
        if (!address) return std::nullopt;
    } else {
        if (lease_.empty()) {
            if (!pending_.empty() && !ServerResting()) WritePending();
            std::vector<uint64_t> fresh;
            try {
                fresh = ledger_.Lease(settings_.range, station_, settings_.lease);
                restUntil_ = {};
            } catch (const ELedger&) {
                Failed();
                throw;
            }
            if (fresh.empty()) return std::nullopt;
            std::string lines;
            for (uint64_t a : fresh)
                lines += "L," + MacAddressDigits(a) + "\n";
            Append(lines);
            lease_.assign(fresh.begin(), fresh.end());
        }
        address = lease_.front();
        lease_.pop_front();
    }
    Append("T," + MacAddressDigits(*address) + "," + Escape(port) + "\n");
    taken_ = address;
    takenPort_ = port;
    return address;
}

std::optional<std::string> TLedgerStation::Finish(TLedgerOutcome outcome, long long sent, long long total,
                                                  const std::string& detail) {
    if (!taken_) return std::nullopt;
    TLedgerOutcomeRecord o{*taken_, station_, takenPort_, outcome, sent, total, detail, NowText()};
    taken_.reset();
    Append(OutcomeLine(o));
    pending_[o.address] = o;
    if (ServerResting())
        return MacAddressDigits(o.address) + ": outcome kept to be written to the ledger later";
    auto notes = WritePending();
    if (pending_.count(o.address)) return notes.empty() ? std::string() : notes.back();
    return notes.empty() ? std::nullopt : std::optional<std::string>(notes.back());
}

std::vector<std::string> TLedgerStation::Close() {
    std::vector<std::string> notes;
    if (fd_ < 0) return notes;
    try {
        notes = WritePending();
        if (!lease_.empty()) {
            std::vector<uint64_t> unused(lease_.begin(), lease_.end());
            long long n = ledger_.ReturnLeased(station_, unused);
            std::string lines;
            for (uint64_t a : unused)
                lines += "R," + MacAddressDigits(a) + "\n";
            Append(lines);
            lease_.clear();
            notes.push_back(std::to_string(n) + " unused lease addresses returned to the ledger");
        }
        Compact();
    } catch (const std::exception& e) {
        notes.push_back(std::string(e.what()) + "; the journal keeps what is left for the next start");
    }
    ::close(fd_);
    fd_ = -1;
    return notes;
}
