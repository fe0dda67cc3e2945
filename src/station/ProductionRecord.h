#pragma once
// mac-record.csv beside mac.txt: one line per event of every address that may reach a
// device, appended and flushed, never rewritten or truncated.
//
//   time,station,port,address,event,sent,total,detail
//   2026-12-15T13:20:08.123Z,line3,/dev/ttyUSB0,001122AABBCC,reserved,0,19,
//
// A power cut can leave the last line half written. Open reports such a line and leaves
// it; the next line then starts on a line of its own.
//
// The record is also what knows which addresses may be in a device (TRecordIndex): it is
// read through at Open and kept current with every line appended. A record deleted,
// replaced or cut short by another program while it is open would take lines nobody can
// read: CheckInPlace tells before each reservation.
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "station/AddressSource.h"
#include "station/MacFile.h"
#include "station/RecordIndex.h"

// One line of the record, in the order of its columns.
struct TRecordLine {
    std::string time; // UTC, ISO 8601 with milliseconds
    TExchangePlace place;
    std::string address;
    std::string event; // "reserved" or an outcome's word
    size_t sent = 0;
    size_t total = 0;
    std::string detail;
};

// This machine's name, as the record's station column starts.
std::string HostName();
// "2026-12-15T13:20:08.123Z" for now.
std::string RecordTime();
// The line as written, CSV-quoted where a field needs it, without its line end.
std::string RecordLineText(const TRecordLine& line);
// A line as RecordLineText writes it; none when it has not the eight fields.
std::optional<TRecordLine> ParseRecordLine(const std::string& text);

class TProductionRecord {
public:
    static constexpr const char* kFileName = "mac-record.csv";
    static constexpr const char* kHeader = "time,station,port,address,event,sent,total,detail";

    explicit TProductionRecord(TMacFileIo io = TMacFileIo::System());
    ~TProductionRecord();
    TProductionRecord(const TProductionRecord&) = delete;
    TProductionRecord& operator=(const TProductionRecord&) = delete;

    // Opens folder/mac-record.csv, creating it with its header. Returns notes for the
    // operator (a damaged last line). Raises EMacFile when it cannot be written or is not a
    // record.
    std::vector<std::string> Open(const std::string& folder);
    void Close();
    bool IsOpen() const { return fd_ >= 0; }
    const std::string& Path() const { return path_; }
    int Fd() const { return fd_; }

    // The last whole line found at Open, when it was an event.
    const std::optional<TRecordLine>& LastLine() const { return last_; }

    // Appends the line and flushes it to disk. Raises EMacFile when that fails; what was
    // written of it stays, and the next line starts on a new line. Without `flush` the line
    // reaches the disk with the next flushed one (for lines whose loss a later start
    // settles safely).
    void Append(const TRecordLine& line, bool flush = true);

    // The record shows the address (twelve digits) as possibly in a device.
    bool MayBeInDevice(const std::string& address) const { return index_.MayBeInDevice(address); }
    // The addresses whose every hand-out was given back, ascending (TRecordIndex::GivenBack).
    std::vector<std::uint64_t> GivenBack() const { return index_.GivenBack(); }
    // The reservations that have no outcome line (a program stopped between the two).
    std::vector<TRecordLine> Unsettled() const;
    // Gives each of them its outcome line: "given-back" where `nothingWentOut` is sure of
    // it, else "failed" ("the program stopped before the outcome was known"), so the record
    // accounts for every address. Returns a note for the operator naming the failed ones.
    std::vector<std::string>
    SettleUnfinished(const std::function<bool(const TRecordLine&)>& nothingWentOut = {});
    // Raises EMacFile, saying what happened, when the path no longer names the open record
    // (deleted or replaced) or the record is shorter than what was written to it.
    void CheckInPlace() const;

private:
    void Write(const std::string& text, bool flush = true);
    void ReadIndex(int fd, off_t size);

    TMacFileIo io_;
    int fd_ = -1;
    std::string path_;
    off_t end_ = 0;
    bool lineOpen_ = false;   // the file does not end with a line end
    bool needHeader_ = false; // no complete header line yet
    std::optional<TRecordLine> last_;
    TRecordIndex index_;
};
