#pragma once
// TComSelect: the list and the pending value of one port property, as a property combo
// box shows them. It fills the list from the setting texts (or the installed ports),
// turns a picked text into a pending value, and writes that value to the bound port
// only when asked. No widget here: the list is reached through ItemList.
#include <string>
#include <utility>
#include <vector>

#include "port/ComTypes.h"

namespace cport {

enum TComProperty { cpNone, cpPort, cpBaudRate, cpDataBits, cpStopBits, cpParity, cpFlowControl };

// The item list a select fills; it belongs to the combo box.
class ItemList {
public:
    virtual ~ItemList() = default;
    virtual void Clear() = 0;
    virtual void Add(const std::string& text) = 0;
    virtual int Count() const = 0;
    virtual std::string Item(int index) const = 0;
};

class TComSelect {
public:
    void SetItems(ItemList* items) { items_ = items; }

    // Stores the property and refills the list for it. For cpPort the list is read from
    // the registry and the "Registry error" of ListInstalledPorts passes on.
    void SelectProperty(TComProperty property);
    // The pending value of the current property from a text of the list.
    void TakeText(const std::string& text);
    // Hands the pending value to the bound port's setter. An empty pending port name
    // (nothing picked) is never written: the port keeps its name.
    void ApplyToPort();
    // The index of the item showing the port's current value, which then becomes the
    // pending value; -1 without a port or property. A port name missing from the list
    // (a pty, an unplugged adapter) is added to it, so the port keeps it on OK. A port stored
    // by its kernel name finds the item of its stable name, which then becomes pending.
    int FindPortValue();

    TComProperty ComProperty() const { return comProperty_; }
    TCustomComPort* ComPort() const { return comPort_; }
    void SetComPort(TCustomComPort* port) { comPort_ = port; }
    bool AutoApply() const { return autoApply_; }
    void SetAutoApply(bool value) { autoApply_ = value; }

    const std::string& PendingPort() const { return port_; }
    TBaudRate PendingBaudRate() const { return baudRate_; }
    TDataBits PendingDataBits() const { return dataBits_; }
    TStopBits PendingStopBits() const { return stopBits_; }
    TParityBits PendingParity() const { return parity_; }
    TFlowControl PendingFlowControl() const { return flowControl_; }

private:
    std::string CurrentPortText() const;
    // The path behind an item of the port list (items show stable names with the kernel name).
    std::string PortPath(const std::string& item) const;
    void SetPending(const std::string& text);

    std::string port_;
    TBaudRate baudRate_ = brCustom;
    TDataBits dataBits_ = dbFive;
    TStopBits stopBits_ = sbOneStopBit;
    TParityBits parity_ = prNone;
    TFlowControl flowControl_ = fcHardware;
    std::vector<std::pair<std::string, std::string>> portPaths_; // item text, port path
    ItemList* items_ = nullptr;
    TComProperty comProperty_ = cpNone;
    TCustomComPort* comPort_ = nullptr;
    bool autoApply_ = false;
};

} // namespace cport
