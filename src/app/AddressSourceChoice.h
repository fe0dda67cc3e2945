#pragma once
// Which address source the window draws from, following the program's settings: mac.txt
// alone when no ledger is named (no setting, or `ledger use none`); the ledger when one is;
// and, when the setting exists but cannot be read or used, a source that refuses every
// press with the reason, so "MAC입력" sends nothing until the setting is mended. Never a
// silent fall back to mac.txt, whose counter does not advance while a ledger is in use.
#include <functional>
#include <memory>
#include <string>

#include "station/AddressSource.h"

class TAddressSourceChoice {
public:
    using TWarn = std::function<void(const std::string&)>;
    // `warn` gets the ledger's conflicts (the window logs them as warnings).
    TAddressSourceChoice(std::string folder, TWarn warn);

    // Reads the settings again; whether they name another source than the last Make.
    bool Changed();
    // The source the settings name now; `logLine` says which ("Ledger ...", or why it cannot
    // be used), empty for mac.txt alone.
    std::unique_ptr<TAddressSource> Make(std::string& logLine);
    // The last Make gave a source that refuses every press (a ledger setting that cannot be
    // read or used).
    bool Refused() const { return refused_; }

private:
    std::string Key(std::string* error) const;

    std::string folder_;
    TWarn warn_;
    std::string made_;
    bool madeOnce_ = false;
    bool refused_ = false;
};
