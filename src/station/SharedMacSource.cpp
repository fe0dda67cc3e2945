#include "station/SharedMacSource.h"

#include <cstring>
#include <utility>

class TSharedMacSource::TSlotSource : public TAddressSource {
public:
    TSlotSource(TSharedMacSource& shared, int number) : shared_(shared), number_(number) {}
    ~TSlotSource() override { Close(); }

    std::vector<std::string> Open() override {
        Close();
        std::vector<std::string> notes = shared_.OpenOne();
        open_ = true;
        return notes;
    }
    void Close() override {
        if (!open_) return;
        if (Reserved()) {
            try {
                Finish({TOutcome::GivenBack, 0, data_.size(), "closed before the answer"});
            } catch (const std::exception&) {
                // The address stays skipped; nothing else can be done on the way out.
            }
        }
        open_ = false;
        shared_.CloseOne();
    }
    bool IsOpen() const override { return open_ && shared_.file_.IsOpen(); }
    std::string Origin() const override { return open_ ? shared_.file_.Origin() : std::string(); }

    std::string Address() const override {
        if (!open_) return {};
        return address_.empty() ? shared_.Next() : address_;
    }
    const std::string& Data() const override { return address_.empty() ? shared_.file_.Data() : data_; }
    bool Exhausted() const override { return open_ && address_.empty() && shared_.Exhausted(); }

    void Reserve(const TExchangePlace& place) override {
        if (!open_) throw EMacFile("No MAC file is open");
        if (!address_.empty()) return;
        const std::string address = shared_.Take(place, "slot=" + std::to_string(number_));
        data_ = shared_.file_.Data();
        data_.replace(0, TMacFile::kAddressLength, address);
        address_ = address;
        place_ = place;
    }
    void ReserveAsync(const TExchangePlace& place,
                      std::function<void(const std::string& why)> durable) override {
        if (!open_) throw EMacFile("No MAC file is open");
        if (!address_.empty()) return; // the completion of its first press is still to come
        const std::uint64_t ticket = ++ticket_;
        std::weak_ptr<bool> alive = alive_;
        const std::string address =
            shared_.TakeAsync(place, "slot=" + std::to_string(number_),
                              [this, alive, ticket, durable = std::move(durable)](const std::string& why) {
                                  if (!alive.lock() || ticket != ticket_)
                                      return;                         // ended before: given back or closed
                                  if (!why.empty()) address_.clear(); // never handed out again
                                  durable(why);
                              });
        data_ = shared_.file_.Data();
        data_.replace(0, TMacFile::kAddressLength, address);
        address_ = address;
        place_ = place;
    }
    bool Reserved() const override { return !address_.empty(); }
    void Finish(const TExchangeResult& result) override {
        if (address_.empty()) return;
        ++ticket_;
        const std::string address = std::move(address_);
        address_.clear();
        shared_.Finish(place_, address, result);
    }
    void Settle(const TCheckResult& result) override { shared_.file_.Settle(result); }
    void Note(const std::string& address, const std::string& event, const std::string& detail) override {
        shared_.file_.RecordFor(place_, address, event, 0, detail);
    }

private:
    TSharedMacSource& shared_;
    int number_;
    bool open_ = false;
    std::string address_; // reserved; empty when none is
    std::string data_;
    TExchangePlace place_;
    std::uint64_t ticket_ = 0; // of the reservation whose completion is awaited
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

TSharedMacSource::TSharedMacSource(std::string folder, bool record, std::string name)
    : file_(std::move(folder), TMacFileIo::System(), record, std::move(name)) {}

TSharedMacSource::~TSharedMacSource() {
    flush_.reset();
    macFlush_.reset();
    file_.Close();
}

std::unique_ptr<TAddressSource> TSharedMacSource::Slot(int number) {
    return std::make_unique<TSlotSource>(*this, number);
}

std::vector<std::string> TSharedMacSource::OpenOne() {
    if (users_ > 0) {
        ++users_;
        return {};
    }
    std::vector<std::string> notes = file_.Open();
    ++users_;
    broken_.clear();
    later_.clear();
    flush_ = std::make_unique<TDurableFlush>(file_.Io().fsync);
    macFlush_ = std::make_unique<TDurableFlush>(file_.Io().fsync);
    file_.SetBeforeTakeUp([this] {
        if (macFlush_) macFlush_->WaitIdle();
    });
    const std::vector<std::string> free = file_.GivenBackBelow();
    free_ = std::set<std::string>(free.begin(), free.end());
    if (!free_.empty())
        notes.push_back(std::to_string(free_.size()) + (free_.size() == 1 ? " address" : " addresses") +
                        " given back earlier, from " + AddressText(*free_.begin()) + ", go out before " +
                        AddressText(file_.Address()));
    return notes;
}

void TSharedMacSource::CloseOne() {
    if (users_ > 0 && --users_ == 0) {
        flush_.reset();
        macFlush_.reset();
        // The last outcomes, whose flushes were still to come.
        if (file_.RecordFd() >= 0) file_.Io().fsync(file_.RecordFd());
        file_.Close();
        free_.clear();
    }
}

std::string TSharedMacSource::Take(const TExchangePlace& place, const std::string& detail) {
    if (!broken_.empty()) throw EMacFile(broken_);
    // A device that reported a given-back address as its own holds it: it is passed over.
    while (!free_.empty() && file_.MayBeInDevice(*free_.begin()))
        free_.erase(free_.begin());
    if (!free_.empty()) {
        const std::string address = *free_.begin();
        // Whatever happens now, the address is not offered again: a failed line may still
        // have reached the disk.
        free_.erase(free_.begin());
        file_.ReserveAgain(place, address, detail + ";again=given-back");
        return address;
    }
    file_.Reserve(place, detail);
    return file_.HandOver();
}

std::string TSharedMacSource::Broken(const std::string& what, int error) {
    if (broken_.empty())
        broken_ = "Cannot make " + what + " durable (" + std::strerror(error) +
                  "): what was written may be lost, so nothing more is programmed until the program is "
                  "started again";
    return broken_;
}

// What nothing waits for is flushed one request at a time per file: whatever was written while
// one was under way goes with the next.
void TSharedMacSource::FlushLater(int fd, const std::string& what) {
    TLater& later = later_[fd];
    if (later.busy) {
        later.again = true;
        return;
    }
    later.busy = true;
    (fd == file_.MacFd() ? macFlush_ : flush_)->Request(fd, [this, fd, what](int error) {
        TLater& l = later_[fd];
        l.busy = false;
        if (error) Broken(what, error);
        // A mac.txt taken up anew has another handle: the old one's flushes ended before it closed.
        if (std::exchange(l.again, false) && (fd == file_.RecordFd() || fd == file_.MacFd()))
            FlushLater(fd, what);
    });
}

std::string TSharedMacSource::TakeAsync(const TExchangePlace& place, const std::string& detail,
                                        std::function<void(const std::string& why)> durable) {
    if (!broken_.empty()) throw EMacFile(broken_);
    const std::string record = "the production record beside \"" + file_.File().Path() + "\"";
    const int recordFd = file_.RecordFd();
    while (!free_.empty() && file_.MayBeInDevice(*free_.begin()))
        free_.erase(free_.begin());
    if (!free_.empty()) {
        const std::string address = *free_.begin();
        free_.erase(free_.begin());
        file_.ReserveAgain(place, address, detail + ";again=given-back", false);
        flush_->Request(recordFd, [this, record, durable](int error) {
            durable(error ? Broken(record, error) : broken_);
        });
        return address;
    }
    const std::string address = file_.ReserveAhead(place, detail);
    // The record first, then mac.txt, which follows it: a line for every address mac.txt has moved
    // past. A stop between the two leaves mac.txt behind the reservations in flight; the next
    // start completes its move past them.
    auto storeAhead = [this, durable] {
        try {
            file_.StoreAhead();
        } catch (const EMacFile& e) {
            if (broken_.empty()) broken_ = e.what();
            durable(e.what());
            return;
        }
        // Its "S" waits for mac.txt too: no address goes out while mac.txt on disk still holds it,
        // so a start after a power cut finds above mac.txt's address nothing that went out.
        macFlush_->Request(file_.MacFd(), [this, durable](int error) {
            durable(error ? Broken("\"" + file_.File().Path() + "\"", error) : broken_);
        });
    };
    if (recordFd < 0) { // no record: measuring what it costs
        storeAhead();
        return address;
    }
    flush_->Request(recordFd, [this, record, durable, storeAhead](int error) {
        if (error || !broken_.empty())
            durable(error ? Broken(record, error) : broken_);
        else
            storeAhead();
    });
    return address;
}

void TSharedMacSource::Finish(const TExchangePlace& place, const std::string& address,
                              const TExchangeResult& result) {
    const bool givenBack = result.outcome == TOutcome::GivenBack || result.outcome == TOutcome::NoAnswer ||
                           result.outcome == TOutcome::AlreadySet;
    if (!flush_ || file_.RecordFd() < 0) {
        file_.RecordFor(place, address, OutcomeText(result.outcome), givenBack ? 0 : result.sent,
                        result.detail);
    } else {
        // Written at once, flushed off the thread; a flush that fails stops what follows.
        file_.RecordFor(place, address, OutcomeText(result.outcome), givenBack ? 0 : result.sent,
                        result.detail, false);
        FlushLater(file_.RecordFd(), "the production record beside \"" + file_.File().Path() + "\"");
    }
    // Only once the record shows it given back may it go out again.
    if (givenBack) free_.insert(address);
}
