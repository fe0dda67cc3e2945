#pragma once
// The address source of a station on its own: mac.txt in a folder, and the production
// record mac-record.csv beside it.
//
// Reserve: the "reserved" line goes to the record and is flushed, then mac.txt is advanced
// and flushed, so an address skipped by a crash is in the record as reserved with no
// outcome. Finish: a spent address gets its outcome line; a give-back is recorded first
// and then mac.txt gets its old digits back, so a record that cannot be written leaves the
// address skipped rather than reused without a trace.
//
// Before every reservation: the record must still be the one being written (else nothing
// more is programmed), mac.txt must be as held (else that press sends nothing and the new
// file is taken up once it passes the checks of Open), and the record must not show the
// address as possibly in a device (as a mac.txt restored from a backup would hand out
// again): such a press sends nothing and names the spent range; mac.txt is never moved on
// by the program itself, but for completing its own move that a stop cut short.
//
// At Open every reservation the record shows without an outcome is settled as "failed":
// no file time decides it, since clocks step and copies come back with any time. Failed
// reservations whose addresses mac.txt still holds, from the one it holds on, get the moves they
// were made with (several, where slots' reservations were in flight: ReserveAhead).
//
// The block is the IEEE block of mac.txt's address (a 24-bit one where no list has it), or
// less where a setting names a last address inside it; it is never left. Its last address
// is sent like any other; its record line then marks the block as used up, and "Give me a
// MAC address" follows. A multicast address is refused at Open.
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "station/AddressSource.h"
#include "station/MacFile.h"
#include "station/ProductionRecord.h"

class TMacFileSource : public TAddressSource {
public:
    // folder/name is the MAC file; the record lies beside it. `record` off is for measuring
    // what the record costs; a station always keeps one.
    explicit TMacFileSource(std::string folder, TMacFileIo io = TMacFileIo::System(), bool record = true,
                            std::string name = TMacFile::kFileName);
    ~TMacFileSource() override;

    // Where the IEEE lists are, and where a last address that narrows the block (never
    // widens it) is read from at each Open: empty for none; what it raises refuses the Open.
    void SetIeeeFolder(std::string folder) { ieeeFolder_ = std::move(folder); }
    void SetLastAddress(std::function<std::string()> setting) { lastSetting_ = std::move(setting); }
    // Runs before a changed mac.txt's handle is closed to take up the new file (flushes of the
    // old one still under way end first).
    void SetBeforeTakeUp(std::function<void()> hook) { beforeTakeUp_ = std::move(hook); }

    std::vector<std::string> Open() override;
    std::string Origin() const override { return origin_; }
    void Close() override;
    // Stays open while a changed mac.txt waits to be taken up (Address() is empty then).
    bool IsOpen() const override { return open_; }

    std::string Address() const override { return file_.IsOpen() ? file_.Address() : std::string(); }
    const std::string& Data() const override { return file_.Contents(); }
    bool Exhausted() const override;

    void Reserve(const TExchangePlace& place) override { Reserve(place, ""); }
    // `detail`: the "reserved" line's (a shared source's slot=N).
    void Reserve(const TExchangePlace& place, const std::string& detail);
    bool Reserved() const override { return file_.Reserved(); }
    void Finish(const TExchangeResult& result) override;
    void Settle(const TCheckResult& result) override;
    void Note(const std::string& address, const std::string& event, const std::string& detail) override;

    // For one source shared by several slots (SharedMacSource.h). HandOver takes the
    // reservation just made out of the file: mac.txt stays moved on and the next Reserve
    // takes the next address; its later lines are written with RecordFor.
    std::string HandOver();
    // `flush` off: the line is written, and made durable by the caller (RecordFd).
    void RecordFor(const TExchangePlace& place, const std::string& address, const std::string& event,
                   size_t sent, const std::string& detail, bool flush = true);
    // A given-back address taken again: the same checks of the record as Reserve, then its
    // "reserved" line, flushed (or left to the caller), before anything of it may go out.
    void ReserveAgain(const TExchangePlace& place, const std::string& address, const std::string& detail,
                      bool flush = true);
    // Reserve without waiting for the disk: its checks, the "reserved" line written but not
    // flushed, mac.txt moved on in memory alone; returns the address. Before anything of it
    // goes out the caller flushes RecordFd(), then has StoreAhead() write mac.txt's digits
    // and flushes MacFd(): the record first, as Reserve does.
    std::string ReserveAhead(const TExchangePlace& place, const std::string& detail);
    bool StoreAhead() { return file_.StoreAhead(); }
    int RecordFd() const { return record_.Fd(); }
    int MacFd() const { return file_.Fd(); }
    const TMacFileIo& Io() const { return io_; }
    // The record shows the address as possibly in a device (a device reported it by mistake).
    bool MayBeInDevice(const std::string& address) const {
        return recordOn_ && record_.MayBeInDevice(address);
    }
    // The given-back addresses of mac.txt's block below the one it holds, ascending.
    std::vector<std::string> GivenBackBelow() const;

    const TMacFile& File() const { return file_; }
    const std::string& Folder() const { return folder_; }

private:
    void Record(const std::string& event, size_t sent, const std::string& detail, const std::string& address);
    void TakeUpChangedFile();
    void CheckBeforeReserve();
    std::string SpentRange() const;
    void TakeBlock();
    std::optional<std::string> FinishInterruptedAdvance(const std::set<std::string>& unsettled);

    // A device that reports an address of the range it was not sent holds that address:
    // mac.txt moves past it when it comes to it (the record says so first).
    void SkipAddressesInDevices();
    std::set<std::string> inDevices_;

    std::string folder_;
    std::string name_;
    std::string ieeeFolder_;
    std::function<std::string()> lastSetting_;
    std::function<void()> beforeTakeUp_;
    std::string origin_;
    std::string originNote_; // the origin again as a warning, when it is unusual
    TMacFileIo io_;
    TMacFile file_;
    TProductionRecord record_;
    bool recordOn_;
    bool open_ = false;
    TExchangePlace place_;
};

// The source of a window or station working from folder/mac.txt with its record.
std::unique_ptr<TAddressSource> MacFileSource(const std::string& folder);
