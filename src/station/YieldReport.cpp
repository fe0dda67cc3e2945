#include "station/YieldReport.h"

#include "station/BoardSerial.h"

#include <algorithm>
#include <cstring>

namespace {

std::string_view Trimmed(std::string_view s) {
    while (!s.empty() && s.front() == ' ')
        s.remove_prefix(1);
    while (!s.empty() && s.back() == ' ')
        s.remove_suffix(1);
    return s;
}

// "key=value" with a key of letters, digits and "_" only.
bool KeyValue(std::string_view part, std::string_view& key, std::string_view& value) {
    const size_t eq = part.find('=');
    if (eq == 0 || eq == std::string_view::npos) return false;
    for (char c : part.substr(0, eq))
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_'))
            return false;
    key = part.substr(0, eq);
    value = part.substr(eq + 1);
    return true;
}

template <typename Fn> void ForEachPart(std::string_view detail, Fn&& fn) {
    size_t start = 0;
    while (start <= detail.size()) {
        size_t semi = detail.find(';', start);
        if (semi == std::string_view::npos) semi = detail.size();
        fn(Trimmed(detail.substr(start, semi - start)));
        start = semi + 1;
    }
}

// The free text of a detail: its parts that are not "key=value".
std::string Reason(std::string_view event, std::string_view detail) {
    std::string text;
    ForEachPart(detail, [&](std::string_view part) {
        std::string_view k, v;
        if (part.empty() || KeyValue(part, k, v)) return;
        if (!text.empty()) text += "; ";
        text += part;
    });
    return text.empty() ? std::string(event) : std::string(event) + ": " + text;
}

// Equality of short texts without a call: every line compares its station, port, address
// and event.
inline bool Same(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    const char* p = a.data();
    const char* q = b.data();
    size_t n = a.size();
    for (; n >= 8; n -= 8, p += 8, q += 8) {
        uint64_t x, y;
        std::memcpy(&x, p, 8);
        std::memcpy(&y, q, 8);
        if (x != y) return false;
    }
    for (; n; --n)
        if (*p++ != *q++) return false;
    return true;
}

} // namespace

std::string DetailSerial(std::string_view detail) {
    std::string_view serial, device;
    ForEachPart(detail, [&](std::string_view part) {
        std::string_view k, v;
        if (!KeyValue(part, k, v)) return;
        if (k == "serial" && serial.empty()) serial = v;
        if (k == "device" && device.empty()) device = v;
    });
    if (serial.find('%') != std::string_view::npos) return DetailValueText(serial); // BoardSerial.h
    return std::string(serial.empty() ? device : serial);
}

void TYieldCounts::Add(const TYieldCounts& o) {
    exchanges += o.exchanges;
    boards += o.boards;
    passed += o.passed;
    retests += o.retests;
    programmed += o.programmed;
    verified += o.verified;
    mismatch += o.mismatch;
    unverified += o.unverified;
    failed += o.failed;
}

std::optional<double> TYieldCounts::FirstPassYield() const {
    if (boards == 0) return std::nullopt;
    return double(passed) / double(boards);
}

TYieldAggregator::TYieldAggregator(TReportBy by, bool utc, std::string_view shifts,
                                   std::optional<long long> sinceMs, std::optional<long long> untilMs)
    : by_(by), utc_(utc), shifts_(shifts), since_(sinceMs), until_(untilMs) {
    TReportPeriods check(by, utc, shifts); // refuses a bad shift list now, not at the end
}

void TYieldAggregator::ExpectBytes(size_t bytes) {
    // About three lines of 80 bytes an exchange.
    done_.reserve(done_.size() + bytes / 240);
    serials_.reserve(serials_.size() + bytes / 24);
}

size_t TYieldAggregator::SlotOf(std::string_view station, std::string_view port) {
    if (lastSlot_ < slots_.size() && Same(slots_[lastSlot_].station, station) &&
        Same(slots_[lastSlot_].port, port))
        return lastSlot_;
    for (size_t i = 0; i < slots_.size(); ++i)
        if (Same(slots_[i].station, station) && Same(slots_[i].port, port)) return lastSlot_ = i;
    slots_.push_back({std::string(station), std::string(port)});
    open_.emplace_back();
    return lastSlot_ = slots_.size() - 1;
}

void TYieldAggregator::Take(const TRecordFields& line) {
    // A board's other addresses (BoardAddresses.h): the lines of its first speak for it.
    if (line.detail.find("board=") != std::string_view::npos) return;
    const std::string_view e = line.event;
    TOutcome outcome = TOutcome::None;
    TCheck check = TCheck::None;
    // By the first letter, then the one word it may be: every line passes here.
    switch (e[0]) {
    case 'r':
        if (!Same(e, "reserved")) return;
        break;
    case 's':
        if (Same(e, "sent"))
            outcome = TOutcome::Sent;
        else if (Same(e, "short"))
            outcome = TOutcome::Short;
        else
            return;
        break;
    case 'f':
        if (!Same(e, "failed")) return;
        outcome = TOutcome::Failed;
        break;
    case 'g':
        if (!Same(e, "given-back")) return;
        outcome = TOutcome::GivenBack;
        break;
    case 'n':
        if (!Same(e, "no-answer")) return;
        outcome = TOutcome::NoAnswer;
        break;
    case 'v':
        if (!Same(e, "verified")) return;
        check = TCheck::Verified;
        break;
    case 'm':
        if (!Same(e, "mismatch")) return;
        check = TCheck::Mismatch;
        break;
    case 'u':
        if (!Same(e, "unverified")) return;
        check = TCheck::Unverified;
        break;
    default: return; // label-failed and events this report does not know: no board's outcome
    }
    const size_t s = SlotOf(line.station, line.port);
    std::vector<TOpen>& open = open_[s];
    // The slot's open exchanges, oldest first: mostly one; more where reservations wait for
    // the outcome a later start gives them.
    TOpen* x = nullptr;
    for (size_t i = open.size(); i-- > 0;)
        if (Same(open[i].address, line.address) &&
            (check != TCheck::None || open[i].outcome == TOutcome::None)) {
            x = &open[i];
            break;
        }
    if (Same(e, "reserved") || (outcome != TOutcome::None && !x)) {
        // A new exchange; an outcome without its reservation (a record begun elsewhere) starts one too.
        CloseSettled(s);
        if (keepAddresses_) addresses_.emplace(line.address);
        open.emplace_back();
        x = &open.back();
        x->startMs = line.timeMs;
        x->address = line.address;
    } else if (!x) {
        return; // a check of another address (a mismatch naming the address a device now holds)
    }
    if (outcome != TOutcome::None) {
        x->outcome = outcome;
        if (outcome != TOutcome::Sent) x->reason = Reason(e, line.detail);
    }
    if (check != TCheck::None) {
        x->check = check;
        if (check == TCheck::Mismatch) x->reason = "mismatch";
    }
    if (x->serial.empty() && !line.detail.empty() && line.detail.find('=') != std::string_view::npos)
        x->serial = DetailSerial(line.detail);
}

void TYieldAggregator::CloseSettled(size_t slot) {
    std::vector<TOpen>& open = open_[slot];
    size_t kept = 0;
    for (TOpen& x : open) {
        if (x.outcome != TOutcome::None)
            Close(x, slot);
        else
            std::swap(open[kept++], x);
    }
    open.resize(kept);
    // Reservations that never get an outcome (a record cut short) are not kept for ever.
    if (open.size() > kMaxWaiting)
        open.erase(open.begin(), open.begin() + ptrdiff_t(open.size() - kMaxWaiting));
}

void TYieldAggregator::Close(const TOpen& x, size_t slot) {
    const uint32_t serialAt = uint32_t(serials_.size());
    serials_ += x.serial;
    int reason = -1;
    if (!x.reason.empty()) {
        auto [it, added] = reasons_.emplace(x.reason, int(reasonTexts_.size()));
        if (added) reasonTexts_.push_back(x.reason);
        reason = it->second;
    }
    const bool programmed = x.outcome == TOutcome::Sent;
    const bool passed = programmed && (x.check == TCheck::None || x.check == TCheck::Verified);
    done_.push_back({x.startMs, uint32_t(std::hash<std::string>{}(x.serial)), serialAt,
                     uint32_t(x.serial.size()), uint32_t(slot), reason, programmed, passed, x.check});
}

std::vector<bool> TYieldAggregator::FirstPasses(const std::vector<TDone>& done) const {
    std::vector<bool> first(done.size(), true);
    // The exchanges with a serial by its hash, in time order where hashes are equal: a radix
    // sort of (hash, position), stable, a byte a pass. Sequential passes instead of a lookup
    // per exchange in a table of every board, which misses the cache on each.
    struct TKey {
        uint32_t hash; // half the hash: equal halves are told apart by their serials below
        uint32_t at;
    };
    std::vector<TKey> keys, spare;
    keys.reserve(done.size());
    for (size_t i = 0; i < done.size(); ++i)
        if (done[i].serialLength) keys.push_back({done[i].serialHash, uint32_t(i)});
    spare.resize(keys.size());
    for (int shift = 0; shift < 32; shift += 8) {
        size_t count[257] = {};
        for (const TKey& k : keys)
            ++count[((k.hash >> shift) & 0xff) + 1];
        for (size_t i = 1; i < 257; ++i)
            count[i] += count[i - 1];
        for (const TKey& k : keys)
            spare[count[(k.hash >> shift) & 0xff]++] = k;
        keys.swap(spare);
    }
    auto serial = [&](uint32_t at) {
        return std::string_view(serials_).substr(done[at].serialAt, done[at].serialLength);
    };
    std::vector<std::string_view> distinct; // the serials of one run of equal hashes
    for (size_t i = 0; i < keys.size();) {
        size_t j = i;
        distinct.clear();
        for (; j < keys.size() && keys[j].hash == keys[i].hash; ++j) {
            const std::string_view s = serial(keys[j].at);
            if (std::find(distinct.begin(), distinct.end(), s) == distinct.end())
                distinct.push_back(s);
            else
                first[keys[j].at] = false;
        }
        i = j;
    }
    return first;
}

TYieldReport TYieldAggregator::Finish() {
    // Exchanges still without outcome are in progress, or were cut short: not counted.
    for (size_t s = 0; s < open_.size(); ++s) {
        for (const TOpen& x : open_[s])
            if (x.outcome != TOutcome::None) Close(x, s);
        open_[s].clear();
    }
    // Boards' first passes in time order, whatever order the records came in.
    const auto earlier = [](const TDone& a, const TDone& b) { return a.startMs < b.startMs; };
    if (!std::is_sorted(done_.begin(), done_.end(), earlier))
        std::stable_sort(done_.begin(), done_.end(), earlier);
    TYieldReport report;
    report.since = since_;
    report.until = until_;
    report.utc = utc_;
    report.by = by_;
    TReportPeriods periods(by_, utc_, shifts_);
    std::map<std::pair<size_t, size_t>, TYieldCounts> cells; // (period, slot)
    std::map<std::pair<size_t, int>, size_t> failures;       // (slot, reason)
    const std::vector<bool> firsts = FirstPasses(done_);
    for (size_t i = 0; i < done_.size(); ++i) {
        const TDone& d = done_[i];
        const bool first = firsts[i];
        if ((since_ && d.startMs < *since_) || (until_ && d.startMs >= *until_)) continue;
        const TReportPeriod& p = periods.Of(d.startMs);
        if (report.periods.empty() || report.periods.back().startMs != p.startMs) {
            // The idle periods between two with exchanges are shown too (a bar of none), as
            // long as there are not so many that a chart could not hold them.
            if (!report.periods.empty()) {
                std::vector<TReportPeriod> idle;
                TReportPeriods between(by_, utc_, shifts_);
                for (long long at = report.periods.back().endMs; at < p.startMs && idle.size() <= kMaxIdle;) {
                    idle.push_back(between.Of(at));
                    at = idle.back().endMs;
                }
                if (idle.size() <= kMaxIdle)
                    report.periods.insert(report.periods.end(), idle.begin(), idle.end());
            }
            report.periods.push_back(p);
        }
        TYieldCounts& c = cells[{report.periods.size() - 1, d.slot}];
        ++c.exchanges;
        if (first) {
            ++c.boards;
            c.passed += d.passed;
        } else {
            ++c.retests;
        }
        if (d.programmed)
            ++c.programmed;
        else
            ++c.failed;
        if (d.check == TCheck::Verified) ++c.verified;
        if (d.check == TCheck::Mismatch) ++c.mismatch;
        if (d.check == TCheck::Unverified) ++c.unverified;
        if (d.reason >= 0) ++failures[{d.slot, d.reason}];
    }
    for (const auto& [key, counts] : cells)
        report.rows.push_back({key.first, slots_[key.second], counts});
    std::stable_sort(report.rows.begin(), report.rows.end(), [](const TYieldRow& a, const TYieldRow& b) {
        return a.period != b.period ? a.period < b.period : a.slot < b.slot;
    });
    for (const auto& [key, count] : failures)
        report.failures.push_back({slots_[key.first], reasonTexts_[size_t(key.second)], count});
    std::stable_sort(report.failures.begin(), report.failures.end(),
                     [](const TYieldFailure& a, const TYieldFailure& b) {
                         if (a.slot.station != b.slot.station || a.slot.port != b.slot.port)
                             return a.slot < b.slot;
                         if (a.count != b.count) return a.count > b.count;
                         return a.reason < b.reason;
                     });
    for (const TReportPeriod& p : report.periods)
        if (std::find(report.zones.begin(), report.zones.end(), p.zone) == report.zones.end())
            report.zones.push_back(p.zone);
    return report;
}
