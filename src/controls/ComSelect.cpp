/*
 * Translates between the texts of a selection list and one typed property of a port.
 * SelectProperty fills the list, TakeText parses a chosen text into a pending value, and
 * ApplyToPort writes that value to the port. FindPortValue goes the other way, from the port's
 * value to an item index. For ports, portPaths_ ties each label shown to its device path.
 */
#include "controls/ComSelect.h"

#include <filesystem>
#include <vector>

#include "platform/SysfsSerialPorts.h"
#include "port/ComPort.h"
#include "port/PortDiscovery.h"
#include "port/SettingText.h"

namespace cport {

void TComSelect::SelectProperty(TComProperty property) {
    // Stored even without an item list, since SetPending and ApplyToPort depend on it too.
    comProperty_ = property;
    if (!items_) return;
    std::vector<std::string> texts;
    switch (property) {
    case cpNone: break;
    case cpPort: {
        std::vector<std::string> paths;
        ListInstalledPorts(paths);
        // Rebuilt along with the list, so labels from an earlier listing no longer resolve.
        portPaths_.clear();
        for (const std::string& path : paths) {
            texts.push_back(PortLabel(path));
            portPaths_.emplace_back(texts.back(), path);
        }
        break;
    }
    case cpBaudRate:
        // This loop and those below rely on consecutive enumerators: a value outside the two
        // bounds would not be listed.
        for (int i = brCustom; i <= br256000; ++i)
            texts.push_back(BaudRateText(TBaudRate(i)));
        break;
    case cpDataBits:
        for (int i = dbFive; i <= dbEight; ++i)
            texts.push_back(DataBitsText(TDataBits(i)));
        break;
    case cpStopBits:
        for (int i = sbOneStopBit; i <= sbTwoStopBits; ++i)
            texts.push_back(StopBitsText(TStopBits(i)));
        break;
    case cpParity:
        for (int i = prNone; i <= prSpace; ++i)
            texts.push_back(ParityText(TParityBits(i)));
        break;
    case cpFlowControl:
        for (int i = fcHardware; i <= fcCustom; ++i)
            texts.push_back(FlowControlText(TFlowControl(i)));
        break;
    }
    // The old items go only after the new texts are complete, so a listing that throws leaves them
    // on show.
    items_->Clear();
    for (const std::string& text : texts)
        items_->Add(text);
}

// Only the selected property's pending value changes; the others keep theirs.
void TComSelect::SetPending(const std::string& text) {
    switch (comProperty_) {
    case cpNone: break;
    case cpPort: port_ = PortPath(text); break;
    case cpBaudRate: baudRate_ = ParseBaudRate(text); break;
    case cpDataBits: dataBits_ = ParseDataBits(text); break;
    case cpStopBits: stopBits_ = ParseStopBits(text); break;
    case cpParity: parity_ = ParseParity(text); break;
    case cpFlowControl: flowControl_ = ParseFlowControl(text); break;
    }
}

void TComSelect::TakeText(const std::string& text) {
    SetPending(text);
    if (autoApply_) ApplyToPort();
}

void TComSelect::ApplyToPort() {
    if (!comPort_) return;
    switch (comProperty_) {
    case cpNone: break;
    case cpPort:
        // An empty pending port means nothing has been chosen, and the port keeps its name.
        if (!port_.empty()) comPort_->SetPort(port_);
        break;
    case cpBaudRate: comPort_->SetBaudRate(baudRate_); break;
    case cpDataBits: comPort_->SetDataBits(dataBits_); break;
    case cpStopBits: comPort_->SetStopBits(stopBits_); break;
    case cpParity: comPort_->Parity().SetBits(parity_); break;
    case cpFlowControl: comPort_->FlowControl().SetFlowControl(flowControl_); break;
    }
}

// Uses comPort_ unchecked: the caller makes sure that a port is bound, as FindPortValue does.
std::string TComSelect::CurrentPortText() const {
    switch (comProperty_) {
    case cpPort: return comPort_->Port();
    case cpBaudRate: return BaudRateText(comPort_->BaudRate());
    case cpDataBits: return DataBitsText(comPort_->DataBits());
    case cpStopBits: return StopBitsText(comPort_->StopBits());
    case cpParity: return ParityText(comPort_->Parity().Bits());
    case cpFlowControl: return FlowControlText(comPort_->FlowControl().FlowControl());
    case cpNone: break;
    }
    return "";
}

std::string TComSelect::PortPath(const std::string& item) const {
    for (const auto& [label, path] : portPaths_)
        if (label == item) return path;
    // A text that is no known label counts as a path itself, which makes the raw name added by
    // FindPortValue work when picked.
    return item;
}

namespace {

// Two names of one device node: a port stored by its kernel name is found under its stable name.
bool SameNode(const std::string& a, const std::string& b) {
    // With error codes, a path that does not exist, such as an unplugged adapter's, compares as
    // different instead of throwing.
    std::error_code ea, eb;
    const auto ra = std::filesystem::canonical(a, ea), rb = std::filesystem::canonical(b, eb);
    return !ea && !eb && ra == rb;
}

} // namespace

// Tries equal text first, letter case ignored, then for ports the same device node. A port stored
// as /dev/ttyUSB0 is thus found under an item whose path is a symbolic link to it. A port still
// not found is added at the end, so the list can show it even while its device is absent.
int TComSelect::FindPortValue() {
    if (!comPort_ || comProperty_ == cpNone || !items_) return -1;
    const std::string wanted = AsciiUpper(CurrentPortText());
    int found = -1;
    for (int i = 0; i < items_->Count() && found < 0; ++i)
        if (AsciiUpper(comProperty_ == cpPort ? PortPath(items_->Item(i)) : items_->Item(i)) == wanted)
            found = i;
    for (int i = 0; i < items_->Count() && found < 0 && comProperty_ == cpPort && !wanted.empty(); ++i)
        if (SameNode(PortPath(items_->Item(i)), comPort_->Port())) found = i;
    if (found < 0 && comProperty_ == cpPort && !wanted.empty()) {
        items_->Add(comPort_->Port());
        found = items_->Count() - 1;
    }
    if (found < 0) return -1;
    // The pending value follows the item found, so a later ApplyToPort does not write an older
    // choice. When nothing is found it stays unchanged.
    SetPending(items_->Item(found));
    return found;
}

} // namespace cport
