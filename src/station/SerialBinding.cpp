#include "station/SerialBinding.h"

#include <cerrno>

#include "station/BoardSerial.h"
#include "station/RecordReader.h"

namespace {

bool LeftNoBoard(std::string_view event) {
    return event == "given-back" || event == "no-answer" || event == "already-set" ||
           event.substr(0, 6) == "label-";
}

} // namespace

int TSerialBinding::Read(const std::string& path) {
    TRecordReader reader;
    const int error = reader.Read(
        path, [this](const TRecordFields& f) { Take(f.address, f.event, f.detail); },
        [](size_t, const std::string&) {});
    return error == ENOENT ? 0 : error;
}

void TSerialBinding::Take(std::string_view address, std::string_view event, std::string_view detail) {
    if (address.size() != 12) return;
    if (event == "reserved") {
        std::string serial = DetailField(detail, "serial");
        if (serial.empty())
            handOut_.erase(std::string(address)); // kept small: only boards with serials
        else
            handOut_[std::string(address)] = std::move(serial);
        return;
    }
    if (LeftNoBoard(event)) return;
    // A board that was sent another address reported this one (CheckRecord.h): that board
    // holds it too, whichever serial it had.
    if (detail.substr(0, 5) == "sent=" && detail.find("in a device") != std::string_view::npos) {
        const auto other = handOut_.find(detail.substr(5, 12));
        Bind(other == handOut_.end() ? std::string() : other->second, std::string(address));
        return;
    }
    // An event of an address this record never reserved: some board holds it, which one
    // is not known.
    const auto at = handOut_.find(address);
    Bind(at == handOut_.end() ? std::string() : at->second, std::string(address));
}

void TSerialBinding::Bind(const std::string& serial, const std::string& address) {
    // An unknown board matters only beside a known one: an address without any serial binds
    // no serial and is never any board's own.
    if (serial.empty()) {
        if (const auto at = holders_.find(address); at != holders_.end()) at->second.insert(serial);
        return;
    }
    holders_[address].insert(serial);
    if (!serial.empty()) bound_[serial].insert(address);
}

std::vector<std::string> TSerialBinding::Addresses(const std::string& serial) const {
    const auto at = bound_.find(serial);
    if (at == bound_.end()) return {};
    return {at->second.begin(), at->second.end()};
}

std::set<std::string> TSerialBinding::Serials(const std::string& address) const {
    const auto at = holders_.find(address);
    return at == holders_.end() ? std::set<std::string>() : at->second;
}

std::optional<std::string> TSerialBinding::OwnAddress(const std::string& serial) const {
    const std::vector<std::string> addresses = Addresses(serial);
    if (addresses.size() != 1) return std::nullopt;
    if (Serials(addresses.front()) != std::set<std::string>{serial}) return std::nullopt;
    return addresses.front();
}
