#pragma once
// One mac.txt and its record shared by the slots of one station: each slot draws through a
// source of its own (Slot()), all on the station's one thread. Reservations are taken one at
// a time, each "reserved" line flushed before its own "S"; mac.txt moves on at each one and
// never moves back. An address given back (nothing of it went out) is handed out again
// before the counter moves on, the lowest first; at Open these are rebuilt from the record
// (every hand-out given-back, no-answer or already-set, below the address mac.txt holds, in
// its block).
//
// Reservations by ReserveAsync do not hold the station's thread: the "reserved" line is
// written at once and flushed off the thread (one fdatasync for all lines waiting at that
// moment, DurableFlush.h); then mac.txt's digits are written and flushed the same way, and only
// then does the slot's completion come: its "S" may go. mac.txt may lag the record by the
// reservations whose "S" has not gone out; a start after a stop completes its move past them
// (their lines say failed). Outcome lines are
// written at once and flushed the same way: a later line's flush makes every earlier one durable, as the
// record is only appended to. A flush that fails stops every later reservation (the disk may have lost what
// it was given); the addresses in flight are never handed out again.
//
// A crash with several exchanges in flight leaves each of their reservations without an
// outcome: the next Open settles them failed, and none is handed out again.
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>

#include "station/DurableFlush.h"
#include "station/MacFileSource.h"

class TSharedMacSource {
public:
    explicit TSharedMacSource(std::string folder, bool record = true, std::string name = TMacFile::kFileName);
    ~TSharedMacSource();
    TSharedMacSource(const TSharedMacSource&) = delete;
    TSharedMacSource& operator=(const TSharedMacSource&) = delete;

    // A slot's own source; it opens the shared one with its first Open (the others then get
    // no notes) and closes it with the last Close. The shared source outlives its slots.
    // Its "reserved" lines say which slot in their detail (slot=N).
    std::unique_ptr<TAddressSource> Slot(int number);

    const std::set<std::string>& Free() const { return free_; }
    // The last address mac.txt hands out (TMacFileSource::SetLastAddress), read at the first Open.
    void SetLastAddress(std::function<std::string()> setting) { file_.SetLastAddress(std::move(setting)); }

private:
    class TSlotSource;
    std::vector<std::string> OpenOne();
    void CloseOne();
    bool Exhausted() const { return free_.empty() && file_.Exhausted(); }
    std::string Next() const { return free_.empty() ? file_.Address() : *free_.begin(); }
    std::string Take(const TExchangePlace& place, const std::string& detail);
    std::string TakeAsync(const TExchangePlace& place, const std::string& detail,
                          std::function<void(const std::string& why)> durable);
    void Finish(const TExchangePlace& place, const std::string& address, const TExchangeResult& result);
    // The first flush that failed: what every later reservation is refused with.
    std::string Broken(const std::string& what, int error);

    TMacFileSource file_;
    int users_ = 0;
    std::set<std::string> free_;
    void FlushLater(int fd, const std::string& what);
    std::string broken_;
    struct TLater {
        bool busy = false, again = false;
    };
    std::map<int, TLater> later_; // flushes nothing waits for, by file
    // The record's and mac.txt's, each its own thread: one batch's mac.txt flush runs beside the
    // next batch's record flush. Before file_ goes: their completions name file_.
    std::unique_ptr<TDurableFlush> flush_, macFlush_;
};
