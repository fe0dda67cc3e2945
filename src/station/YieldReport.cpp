#include "station/YieldReport.h"

#include <algorithm>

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
        if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '_')) return false;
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

} // namespace

std::string DetailSerial(std::string_view detail) {
    std::string_view serial, device;
    ForEachPart(detail, [&](std::string_view part) {
        std::string_view k, v;
        if (!KeyValue(part, k, v)) return;
        if (k == "serial" && serial.empty()) serial = v;
        if (k == "device" && device.empty()) device = v;
    });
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

size_t TYieldAggregator::SlotOf(std::string_view station, std::string_view port) {
    if (lastSlot_ < slots_.size() && slots_[lastSlot_].station == station && slots_[lastSlot_].port == port)
        return lastSlot_;
    for (size_t i = 0; i < slots_.size(); ++i)
        if (slots_[i].station == station && slots_[i].port == port) return lastSlot_ = i;
    slots_.push_back({std::string(station), std::string(port)});
    open_.emplace_back();
    return lastSlot_ = slots_.size() - 1;
}

void TYieldAggregator::Take(const TRecordFields& line) {
    const std::string_view e = line.event;
    TOutcome outcome = TOutcome::None;
    TCheck check = TCheck::None;
    if (e == "reserved") {
    } else if (e == "sent") {
        outcome = TOutcome::Sent;
    } else if (e == "short") {
        outcome = TOutcome::Short;
    } else if (e == "failed") {
        outcome = TOutcome::Failed;
    } else if (e == "given-back") {
        outcome = TOutcome::GivenBack;
    } else if (e == "no-answer") {
        outcome = TOutcome::NoAnswer;
    } else if (e == "verified") {
        check = TCheck::Verified;
    } else if (e == "mismatch") {
        check = TCheck::Mismatch;
    } else if (e == "unverified") {
        check = TCheck::Unverified;
    } else {
        return; // label-failed and events this report does not know: no board's outcome
    }
    const size_t s = SlotOf(line.station, line.port);
    TOpen& x = open_[s];
    const bool same = x.open && x.address == line.address;
    if (e == "reserved" || (outcome != TOutcome::None && (!same || x.outcome != TOutcome::None))) {
        // A new exchange; an outcome without its reservation (a record begun elsewhere) starts one too.
        Close(s);
        x.open = true;
        x.startMs = line.timeMs;
        x.address = line.address;
    } else if (!same) {
        return; // a check of another address (a mismatch naming the address a device now holds)
    }
    if (outcome != TOutcome::None) {
        x.outcome = outcome;
        if (outcome != TOutcome::Sent) x.reason = Reason(e, line.detail);
    }
    if (check != TCheck::None) {
        x.check = check;
        if (check == TCheck::Mismatch) x.reason = "mismatch";
    }
    if (x.serial.empty() && !line.detail.empty() && line.detail.find('=') != std::string_view::npos)
        x.serial = DetailSerial(line.detail);
}

void TYieldAggregator::Close(size_t slot) {
    TOpen& x = open_[slot];
    if (!x.open) return;
    int board = -1;
    if (!x.serial.empty()) board = boards_.emplace(x.serial, int(boards_.size())).first->second;
    int reason = -1;
    if (!x.reason.empty()) {
        auto [it, added] = reasons_.emplace(x.reason, int(reasonTexts_.size()));
        if (added) reasonTexts_.push_back(x.reason);
        reason = it->second;
    }
    const bool programmed = x.outcome == TOutcome::Sent;
    const bool passed = programmed && (x.check == TCheck::None || x.check == TCheck::Verified);
    done_.push_back({x.startMs, slot, board, reason, programmed, passed, x.check});
    x = TOpen{};
}

TYieldReport TYieldAggregator::Finish() {
    for (size_t s = 0; s < open_.size(); ++s)
        Close(s);
    // Boards' first passes in time order, whatever order the records came in.
    std::stable_sort(done_.begin(), done_.end(),
                     [](const TDone& a, const TDone& b) { return a.startMs < b.startMs; });
    TYieldReport report;
    report.since = since_;
    report.until = until_;
    report.utc = utc_;
    report.by = by_;
    TReportPeriods periods(by_, utc_, shifts_);
    std::map<std::pair<size_t, size_t>, TYieldCounts> cells; // (period, slot)
    std::map<std::pair<size_t, int>, size_t> failures;       // (slot, reason)
    std::vector<bool> seen(boards_.size());
    for (const TDone& d : done_) {
        const bool first = d.board < 0 || !seen[size_t(d.board)];
        if (d.board >= 0) seen[size_t(d.board)] = true;
        if ((since_ && d.startMs < *since_) || (until_ && d.startMs >= *until_)) continue;
        const TReportPeriod& p = periods.Of(d.startMs);
        if (report.periods.empty() || report.periods.back().startMs != p.startMs) report.periods.push_back(p);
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
