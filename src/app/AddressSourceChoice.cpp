/*
 * Turns the stored ledger setting into the address source the window draws from. Key reduces the
 * setting to one text. Make keeps that text, builds the matching source and fills the log line,
 * and Changed compares a fresh Key with the kept one, so a caller can ask it first and call Make
 * only when needed. A setting that cannot be read or used does not throw out of Key but ends in a
 * source whose Open and Reserve throw the reason.
 */
#include "app/AddressSourceChoice.h"

#include <QEventLoop>
#include <QTimer>

#include "ledger/ConnInfo.h"
#include "ledger/LedgerSettings.h"
#include "station/LedgerSource.h"
#include "station/MacExchange.h"

namespace {

// A ledger setting that exists and cannot be used: no address, and the reason at each press.
class TRefusingSource : public TAddressSource {
public:
    explicit TRefusingSource(std::string why) : why_(std::move(why)) {}
    std::vector<std::string> Open() override { throw EAddressSource(why_); }
    void Close() override {}
    bool IsOpen() const override { return false; }
    std::string Address() const override { return {}; }
    const std::string& Data() const override { return empty_; }
    bool Exhausted() const override { return false; }
    void Reserve(const TExchangePlace&) override { throw EAddressSource(why_); }
    bool Reserved() const override { return false; }
    void Finish(const TExchangeResult&) override {}

private:
    std::string why_;
    std::string empty_;
};

std::string Unusable(const std::string& why) {
    return "The ledger setting cannot be used (" + why + "); nothing is sent until it is mended";
}

} // namespace

TAddressSourceChoice::TAddressSourceChoice(std::string folder, TWarn warn)
    : folder_(std::move(folder)), warn_(std::move(warn)) {}

// What the settings name, as one comparable text; `error` says why it cannot be used.
std::string TAddressSourceChoice::Key(std::string* error) const {
    TLedgerSettings s;
    try {
        s = LoadLedgerSettings();
    } catch (const std::exception& e) {
        if (error) *error = Unusable(std::string("the setting cannot be read: ") + e.what());
        // The reason is part of the key, so a setting that starts failing in another way counts as
        // changed and the next Make reports the new reason.
        return std::string("unreadable\n") + e.what();
    }
    if (!s.Enabled()) return "mac.txt";
    try {
        s.Check();
    } catch (const std::exception& e) {
        if (error) *error = Unusable(e.what());
        return std::string("unusable\n") + e.what();
    }
    // The line breaks keep neighbouring numbers apart: a lease of 1 and a connect time of 23 give
    // "1\n23", which cannot be mistaken for 12 and 3.
    return "ledger\n" + s.conninfo + "\n" + s.range + "\n" + s.station + "\n" + std::to_string(s.lease) +
           "\n" + std::to_string(s.timeouts.connectMs) + "\n" + std::to_string(s.timeouts.statementMs);
}

bool TAddressSourceChoice::Changed() {
    // Before the first Make there is nothing to compare with, so the answer is yes without reading
    // the settings.
    return !madeOnce_ || Key(nullptr) != made_;
}

std::unique_ptr<TAddressSource> TAddressSourceChoice::Make(std::string& logLine) {
    std::string error;
    made_ = Key(&error);
    madeOnce_ = true;
    logLine.clear();
    refused_ = !error.empty();
    if (refused_) {
        logLine = "Error : " + error;
        return std::make_unique<TRefusingSource>(error);
    }
    if (made_ == "mac.txt") return MacFileSource(folder_);
    TLedgerSettings ledger = LoadLedgerSettings();
    auto source = std::make_unique<TLedgerSource>(
        ledger, ledger.station.empty() ? DefaultStationName("") : ledger.station, folder_);
    // The window keeps painting while it waits for the server, and takes no input meanwhile.
    source->SetWaiter([](const std::function<bool()>& done) {
        QEventLoop loop;
        QTimer check;
        QObject::connect(&check, &QTimer::timeout, &loop, [&] {
            if (done()) loop.quit();
        });
        check.start(10);
        // Asked once before the loop, so a wait that is already over never enters it; otherwise
        // the timer asks every 10 ms until quit() ends exec.
        if (!done()) loop.exec(QEventLoop::ExcludeUserInputEvents);
    });
    if (warn_) source->SetConflictSink(warn_);
    logLine = source->Describe();
    return source;
}
