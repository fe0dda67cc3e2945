/*
 * Turns port and link events into text lines in one shared list, so a test can compare what
 * happened and in which order. The two Hook methods install lambdas that format their arguments
 * and pass them to Add; the query methods work on copies of the list. The mutex guards each access
 * to the list, as events may arrive on another thread. The lambdas hold a pointer to the recorder,
 * so it must outlive the events of whatever it is hooked to.
 */
#include "support/PortRecorder.h"

#include <algorithm>

namespace cport::test {

namespace {
std::string Errors(TComErrors e) {
    // Indexed by the numeric value of TComError, so the order must follow that enum. A set with
    // values 0 and 2 gives "Frame,Overrun"; an empty set gives an empty string.
    static const char* names[] = {"Frame", "RxParity", "Overrun", "Break", "IO", "Mode", "RxOver", "TxFull"};
    std::string s;
    for (int i = 0; i < 8; ++i)
        if (e.Has(static_cast<TComError>(i))) s += std::string(s.empty() ? "" : ",") + names[i];
    return s;
}
} // namespace

void PortRecorder::HookPort(TCustomComPort& port) {
    port.OnAfterOpen = [this](TComponent*) { Add("AfterOpen"); };
    port.OnAfterClose = [this](TComponent*) { Add("AfterClose"); };
    port.OnBeforeOpen = [this](TComponent*) { Add("BeforeOpen"); };
    port.OnBeforeClose = [this](TComponent*) { Add("BeforeClose"); };
    port.OnRxChar = [this](TComponent*, int n) { Add("RxChar " + std::to_string(n)); };
    // Built from pointer and length, so zero bytes in the data are kept.
    port.OnRxBuf = [this](TComponent*, const char* b, int n) { Add("RxBuf " + std::string(b, size_t(n))); };
    port.OnTxEmpty = [this](TComponent*) { Add("TxEmpty"); };
    port.OnBreak = [this](TComponent*) { Add("Break"); };
    port.OnRing = [this](TComponent*) { Add("Ring"); };
    port.OnCTSChange = [this](TComponent*, bool on) { Add(std::string("CTS ") + (on ? "1" : "0")); };
    port.OnDSRChange = [this](TComponent*, bool on) { Add(std::string("DSR ") + (on ? "1" : "0")); };
    port.OnRLSDChange = [this](TComponent*, bool on) { Add(std::string("RLSD ") + (on ? "1" : "0")); };
    port.OnError = [this](TComponent*, TComErrors e) { Add("Error " + Errors(e)); };
    port.OnRxFlag = [this](TComponent*) { Add("RxFlag"); };
    port.OnRx80Full = [this](TComponent*) { Add("Rx80Full"); };
}

void PortRecorder::HookLink(TComLink& link, const std::string& name) {
    // The inner lambdas outlive this call, so they hold their own copy of `name`; `what` can stay
    // a pointer because it is given string literals. With the name "A", signal("CTS") records
    // "A.CTS 1" or "A.CTS 0".
    auto signal = [this, name](const char* what) {
        return [this, name, what](TComponent*, bool on) { Add(name + "." + what + (on ? " 1" : " 0")); };
    };
    auto event = [this, name](const char* what) {
        return [this, name, what](TComponent*) { Add(name + "." + what); };
    };
    link.OnLinkConnection = signal("Connection");
    link.OnLinkRxData = [this, name](TComponent*, const char* b, int n) {
        Add(name + ".RxData " + std::string(b, size_t(n)));
    };
    link.OnLinkTxData = [this, name](TComponent*, const char* b, int n) {
        Add(name + ".TxData " + std::string(b, size_t(n)));
    };
    link.OnLinkTxEmpty = event("TxEmpty");
    link.OnLinkRxFlag = event("RxFlag");
    link.OnLinkCTS = signal("CTS");
    link.OnLinkDSR = signal("DSR");
    link.OnLinkRLSD = signal("RLSD");
    link.OnLinkRing = event("Ring");
    link.OnLinkTxActivity = signal("TxActivity");
    link.OnLinkRxActivity = signal("RxActivity");
}

void PortRecorder::Add(const std::string& line) {
    std::lock_guard lock(mutex_);
    lines_.push_back(line);
}

std::vector<std::string> PortRecorder::Lines() const {
    std::lock_guard lock(mutex_);
    // The copy is made under the lock, so the caller can walk it while events keep adding lines.
    return lines_;
}

std::vector<std::string> PortRecorder::Only(const std::vector<std::string>& prefixes) const {
    std::vector<std::string> out;
    // Goes through Lines instead of taking the mutex here: it is not recursive, so locking it
    // around that call would deadlock.
    for (const std::string& line : Lines())
        if (std::any_of(prefixes.begin(), prefixes.end(),
                        [&](const std::string& p) { return line.compare(0, p.size(), p) == 0; }))
            out.push_back(line);
    return out;
}

bool PortRecorder::Contains(const std::string& line) const {
    // One local copy, so both iterators belong to the same vector. The match is on the whole line,
    // not a prefix.
    auto lines = Lines();
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

void PortRecorder::Clear() {
    std::lock_guard lock(mutex_);
    lines_.clear();
}

} // namespace cport::test
