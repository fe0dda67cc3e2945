#pragma once
// A yield report over production records: each exchange (a reservation and the lines that
// follow it on its station and port) counted in the period it began, per station and slot.
//
// A board is its serial ("serial=" in a line's detail, else the identity a check kept as
// "device="); without either, each exchange is a board of its own. A board's first exchange
// is its first pass, any later one a retest. An exchange passes when all its bytes went out
// and no check said otherwise (a check that could not verify is no pass). Every exchange
// that does not program its board, and every mismatch, is a failure with its reason.
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "station/RecordReader.h"
#include "station/ReportPeriods.h"

struct TYieldCounts {
    size_t exchanges = 0;
    size_t boards = 0;  // boards whose first pass lies in the row
    size_t passed = 0;  // of those, the ones that passed it
    size_t retests = 0; // exchanges of boards seen before
    size_t programmed = 0;
    size_t verified = 0;
    size_t mismatch = 0;
    size_t unverified = 0;
    size_t failed = 0;

    void Add(const TYieldCounts& other);
    // Passed of boards; none without boards.
    std::optional<double> FirstPassYield() const;
};

struct TYieldSlot {
    std::string station;
    std::string port;
    bool operator<(const TYieldSlot& o) const {
        return std::tie(station, port) < std::tie(o.station, o.port);
    }
};

struct TYieldRow {
    size_t period = 0; // index into TYieldReport::periods
    TYieldSlot slot;
    TYieldCounts counts;
};

struct TYieldFailure {
    TYieldSlot slot;
    std::string reason; // "no-answer", "failed: the program stopped before the outcome was known"
    size_t count = 0;
};

struct TYieldReport {
    std::vector<TReportPeriod> periods;  // in time order
    std::vector<TYieldRow> rows;         // by period, then station and slot
    std::vector<TYieldFailure> failures; // by station and slot, then most frequent first
    std::vector<std::string> zones;      // every zone the periods are in
    std::optional<long long> since, until;
    bool utc = false;
    TReportBy by = TReportBy::Day;
};

class TYieldAggregator {
public:
    TYieldAggregator(TReportBy by, bool utc, std::string_view shifts, std::optional<long long> sinceMs,
                     std::optional<long long> untilMs);

    // One line of a record, in the record's order (records of several stations one after another).
    void Take(const TRecordFields& line);
    // Room for the exchanges of records this large in all, read next.
    void ExpectBytes(size_t bytes);
    // Keeps the address of every reservation taken from now on, for SawAddress.
    void KeepAddresses() { keepAddresses_ = true; }
    bool SawAddress(const std::string& address) const { return addresses_.count(address) > 0; }
    // Ends the exchanges still open and builds the report.
    TYieldReport Finish();

private:
    enum class TOutcome : unsigned char { None, Sent, Short, Failed, GivenBack, NoAnswer };
    enum class TCheck : unsigned char { None, Verified, Mismatch, Unverified };
    static constexpr size_t kMaxWaiting = 16;
    static constexpr size_t kMaxIdle = 1000; // idle periods shown between two busy ones
    struct TOpen {
        long long startMs = 0;
        std::string address;
        TOutcome outcome = TOutcome::None;
        TCheck check = TCheck::None;
        std::string reason;
        std::string serial;
    };
    struct TDone {
        long long startMs;
        uint32_t serialHash; // enough to group serials; equal ones are compared whole
        uint32_t serialAt;   // the serial in serials_; serialLength 0: a board of its own
        uint32_t serialLength;
        uint32_t slot;
        int32_t reason; // -1: none
        bool programmed, passed;
        TCheck check;
    };

    size_t SlotOf(std::string_view station, std::string_view port);
    void Close(const TOpen& x, size_t slot);
    void CloseSettled(size_t slot);

    TReportBy by_;
    bool utc_;
    std::string shifts_;
    std::optional<long long> since_, until_;
    std::vector<TYieldSlot> slots_;
    std::vector<std::vector<TOpen>> open_;
    size_t lastSlot_ = size_t(-1);
    std::vector<TDone> done_;
    // Every exchange's serial, one after another: boards are told apart once, at Finish.
    std::string serials_;
    // Which exchanges (in time order) are their board's first; `done` sorted by time.
    std::vector<bool> FirstPasses(const std::vector<TDone>& done) const;
    std::unordered_map<std::string, int> reasons_;
    bool keepAddresses_ = false;
    std::unordered_set<std::string> addresses_;
    std::vector<std::string> reasonTexts_;
};

// The serial a line's detail names: "serial=" among its "key=value" parts (joined by ";"),
// else the identity of "device=". Empty when neither.
std::string DetailSerial(std::string_view detail);
