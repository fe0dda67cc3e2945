// Saving and restoring a port's settings in the registry or an INI file.
#include <string_view>

#include "platform/EComPort.h"
#include "platform/IniFile.h"
#include "platform/RegistryAccessor.h"
#include "port/ComPort.h"
#include "port/SettingText.h"
#include "port/SettingsStore.h"

namespace cport {

namespace {

// One stored setting: a text form with its parser, or an integer.
struct StoredKey {
    // An entry is visited only while StoredSettings has this group, so a group that is switched
    // off is neither written nor read back.
    TStoredSetting group;
    // The same name serves as the registry value and the INI key. Renaming one leaves values saved
    // earlier under the old name unread.
    const char* key;
    // Exactly one pair is set per entry: text with parse, or number with setNumber, the other two
    // being null. The writers choose by text and the readers by parse, so an entry with only half
    // a pair would call a null pointer in one direction.
    std::string (*text)(const TCustomComPort&);
    void (*parse)(TCustomComPort&, const std::string&);
    // Besides giving the value to write, this supplies the fallback when an INI file lacks the
    // key.
    int (*number)(const TCustomComPort&);
    void (*setNumber)(TCustomComPort&, int);
};

// Every key in the order it is written and read: the basic, other, parity, queue,
// timeout and flow groups, each in its own order.
const StoredKey kStoredKeys[] = {
    {BasicSettings, "Port", [](const TCustomComPort& p) { return p.Port(); },
     [](TCustomComPort& p, const std::string& s) { p.SetPort(s); }, nullptr, nullptr},
    {BasicSettings, "BaudRate", [](const TCustomComPort& p) { return BaudRateText(p.BaudRate()); },
     [](TCustomComPort& p, const std::string& s) { p.SetBaudRate(ParseBaudRate(s)); }, nullptr, nullptr},
    {BasicSettings, "CustomBaudRate", nullptr, nullptr,
     [](const TCustomComPort& p) { return p.CustomBaudRate(); },
     [](TCustomComPort& p, int n) { p.SetCustomBaudRate(n); }},
    {BasicSettings, "StopBits", [](const TCustomComPort& p) { return StopBitsText(p.StopBits()); },
     [](TCustomComPort& p, const std::string& s) { p.SetStopBits(ParseStopBits(s)); }, nullptr, nullptr},
    {BasicSettings, "DataBits", [](const TCustomComPort& p) { return DataBitsText(p.DataBits()); },
     [](TCustomComPort& p, const std::string& s) { p.SetDataBits(ParseDataBits(s)); }, nullptr, nullptr},
    {BasicSettings, "Parity", [](const TCustomComPort& p) { return ParityText(p.Parity().Bits()); },
     [](TCustomComPort& p, const std::string& s) { p.Parity().SetBits(ParseParity(s)); }, nullptr, nullptr},
    {BasicSettings, "FlowControl",
     [](const TCustomComPort& p) { return FlowControlText(p.FlowControl().FlowControl()); },
     [](TCustomComPort& p, const std::string& s) { p.FlowControl().SetFlowControl(ParseFlowControl(s)); },
     nullptr, nullptr},

    {OtherSettings, "EventChar", [](const TCustomComPort& p) { return CharText(p.EventChar()); },
     [](TCustomComPort& p, const std::string& s) { p.SetEventChar(ParseChar(s)); }, nullptr, nullptr},
    {OtherSettings, "DiscardNull", [](const TCustomComPort& p) { return BoolText(p.DiscardNull()); },
     [](TCustomComPort& p, const std::string& s) { p.SetDiscardNull(ParseBool(s)); }, nullptr, nullptr},

    {ParitySettings, "Parity.Check", [](const TCustomComPort& p) { return BoolText(p.Parity().Check()); },
     [](TCustomComPort& p, const std::string& s) { p.Parity().SetCheck(ParseBool(s)); }, nullptr, nullptr},
    {ParitySettings, "Parity.Replace", [](const TCustomComPort& p) { return BoolText(p.Parity().Replace()); },
     [](TCustomComPort& p, const std::string& s) { p.Parity().SetReplace(ParseBool(s)); }, nullptr, nullptr},
    {ParitySettings, "Parity.ReplaceChar",
     [](const TCustomComPort& p) { return CharText(p.Parity().ReplaceChar()); },
     [](TCustomComPort& p, const std::string& s) { p.Parity().SetReplaceChar(ParseChar(s)); }, nullptr,
     nullptr},

    {QueueSettings, "Buffer.OutputSize", nullptr, nullptr,
     [](const TCustomComPort& p) { return p.Buffer().OutputSize(); },
     [](TCustomComPort& p, int n) { p.Buffer().SetOutputSize(n); }},
    {QueueSettings, "Buffer.InputSize", nullptr, nullptr,
     [](const TCustomComPort& p) { return p.Buffer().InputSize(); },
     [](TCustomComPort& p, int n) { p.Buffer().SetInputSize(n); }},

    {TimeoutSettings, "Timeouts.ReadInterval", nullptr, nullptr,
     [](const TCustomComPort& p) { return p.Timeouts().ReadInterval(); },
     [](TCustomComPort& p, int n) { p.Timeouts().SetReadInterval(n); }},
    {TimeoutSettings, "Timeouts.ReadTotalConstant", nullptr, nullptr,
     [](const TCustomComPort& p) { return p.Timeouts().ReadTotalConstant(); },
     [](TCustomComPort& p, int n) { p.Timeouts().SetReadTotalConstant(n); }},
    {TimeoutSettings, "Timeouts.ReadTotalMultiplier", nullptr, nullptr,
     [](const TCustomComPort& p) { return p.Timeouts().ReadTotalMultiplier(); },
     [](TCustomComPort& p, int n) { p.Timeouts().SetReadTotalMultiplier(n); }},
    {TimeoutSettings, "Timeouts.WriteTotalConstant", nullptr, nullptr,
     [](const TCustomComPort& p) { return p.Timeouts().WriteTotalConstant(); },
     [](TCustomComPort& p, int n) { p.Timeouts().SetWriteTotalConstant(n); }},
    {TimeoutSettings, "Timeouts.WriteTotalMultiplier", nullptr, nullptr,
     [](const TCustomComPort& p) { return p.Timeouts().WriteTotalMultiplier(); },
     [](TCustomComPort& p, int n) { p.Timeouts().SetWriteTotalMultiplier(n); }},

    {FlowSettings, "FlowControl.ControlRTS",
     [](const TCustomComPort& p) { return RTSControlText(p.FlowControl().ControlRTS()); },
     [](TCustomComPort& p, const std::string& s) { p.FlowControl().SetControlRTS(ParseRTSControl(s)); },
     nullptr, nullptr},
    {FlowSettings, "FlowControl.ControlDTR",
     [](const TCustomComPort& p) { return DTRControlText(p.FlowControl().ControlDTR()); },
     [](TCustomComPort& p, const std::string& s) { p.FlowControl().SetControlDTR(ParseDTRControl(s)); },
     nullptr, nullptr},
    {FlowSettings, "FlowControl.DSRSensitivity",
     [](const TCustomComPort& p) { return BoolText(p.FlowControl().DSRSensitivity()); },
     [](TCustomComPort& p, const std::string& s) { p.FlowControl().SetDSRSensitivity(ParseBool(s)); },
     nullptr, nullptr},
    {FlowSettings, "FlowControl.OutCTSFlow",
     [](const TCustomComPort& p) { return BoolText(p.FlowControl().OutCTSFlow()); },
     [](TCustomComPort& p, const std::string& s) { p.FlowControl().SetOutCTSFlow(ParseBool(s)); }, nullptr,
     nullptr},
    {FlowSettings, "FlowControl.OutDSRFlow",
     [](const TCustomComPort& p) { return BoolText(p.FlowControl().OutDSRFlow()); },
     [](TCustomComPort& p, const std::string& s) { p.FlowControl().SetOutDSRFlow(ParseBool(s)); }, nullptr,
     nullptr},
    {FlowSettings, "FlowControl.TxContinueOnXoff",
     [](const TCustomComPort& p) { return BoolText(p.FlowControl().TxContinueOnXoff()); },
     [](TCustomComPort& p, const std::string& s) { p.FlowControl().SetTxContinueOnXoff(ParseBool(s)); },
     nullptr, nullptr},
    {FlowSettings, "FlowControl.XonXoffIn",
     [](const TCustomComPort& p) { return BoolText(p.FlowControl().XonXoffIn()); },
     [](TCustomComPort& p, const std::string& s) { p.FlowControl().SetXonXoffIn(ParseBool(s)); }, nullptr,
     nullptr},
    {FlowSettings, "FlowControl.XonXoffOut",
     [](const TCustomComPort& p) { return BoolText(p.FlowControl().XonXoffOut()); },
     [](TCustomComPort& p, const std::string& s) { p.FlowControl().SetXonXoffOut(ParseBool(s)); }, nullptr,
     nullptr},
    {FlowSettings, "FlowControl.XoffChar",
     [](const TCustomComPort& p) { return CharText(p.FlowControl().XoffChar()); },
     [](TCustomComPort& p, const std::string& s) { p.FlowControl().SetXoffChar(ParseChar(s)); }, nullptr,
     nullptr},
    {FlowSettings, "FlowControl.XonChar",
     [](const TCustomComPort& p) { return CharText(p.FlowControl().XonChar()); },
     [](TCustomComPort& p, const std::string& s) { p.FlowControl().SetXonChar(ParseChar(s)); }, nullptr,
     nullptr},
};

// Compares the characters, not the pointers, so the literal here must stay equal to the key in the
// table. If they drift apart, the custom rate is stored for every baud rate and loses its own INI
// fallback.
bool IsCustomRate(const StoredKey& k) {
    return std::string_view(k.key) == "CustomBaudRate";
}

// The keys of the selected groups in order; the custom rate only while the baud rate
// is brCustom, which is checked as each key comes up (reading sets the rate first).
template <typename F> void ForEachKey(TCustomComPort& port, F&& visit) {
    // Table order matters because a visit can change the port that the next check looks at. With
    // the port at br9600 and brCustom stored, reading "BaudRate" sets brCustom first, so
    // "CustomBaudRate" then passes the check below. Placed the other way round, the stored custom
    // rate would be skipped.
    for (const StoredKey& k : kStoredKeys) {
        if (!port.StoredSettings().Has(k.group)) continue;
        // When a standard rate is in force, the custom rate is left out in both directions: a save
        // writes no value for it, and a restore leaves the port's present one alone.
        if (IsCustomRate(k) && port.BaudRate() != brCustom) continue;
        visit(k);
    }
}

// The custom rate an INI file without one gives.
constexpr int kIniCustomBaudRate = 9600;

} // namespace

// Splits the path at its first backslash into a root name and a key path, then opens the port's
// own key below that. For example, "HKEY_CURRENT_USER\Software\App" with the name "Port1" selects
// the current user root and opens "Software\App\Port1".
void OpenSettingsKey(TRegistry& registry, const std::string& path, const std::string& keyName) {
    const size_t separator = path.find('\\');
    if (separator == std::string::npos) return;
    // Upper-casing makes the root name case-insensitive; the rest of the path keeps its spelling.
    const std::string root = AsciiUpper(path.substr(0, separator));
    // A root name other than these two leaves the registry object's root key as it was, and the
    // remaining path is opened under that.
    if (root == "HKEY_LOCAL_MACHINE")
        registry.SetRootKey(HKEY_LOCAL_MACHINE);
    else if (root == "HKEY_CURRENT_USER")
        registry.SetRootKey(HKEY_CURRENT_USER);
    std::string key = path.substr(separator + 1);
    if (key.empty()) {
        key = keyName; // a bare root: the key right below it
    } else {
        // Adds the separator only when it is absent, so "Software\App" and "Software\App\" lead to
        // the same key.
        if (key.back() != '\\') key += '\\';
        key += keyName;
    }
    // LastError is consulted only after a failed open. ERROR_BADDB is the one failure that raises
    // from here.
    if (!registry.OpenKey(key, true) && registry.LastError() == ERROR_BADDB)
        throw EComPort(CError_RegError, ERROR_BADDB);
}

// Expects the port's key to be open already, since values go in by bare name with nothing to
// identify the port.
void TCustomComPort::WriteSettingsToRegistry(TRegistry& registry) {
    ForEachKey(*this, [&](const StoredKey& k) {
        if (k.text)
            registry.WriteString(k.key, k.text(*this));
        else
            registry.WriteInteger(k.key, k.number(*this));
    });
}

// Name() is the section, so several ports can share one file as long as their names differ.
void TCustomComPort::WriteSettingsToIniFile(TIniFile& ini) {
    ForEachKey(*this, [&](const StoredKey& k) {
        if (k.text)
            ini.WriteString(Name(), k.key, k.text(*this));
        else
            ini.WriteInteger(Name(), k.key, k.number(*this));
    });
}

// Passes no fallback, unlike the INI reader. An exception from a read, parser or setter ends the
// loop, and the entries before it stay set.
void TCustomComPort::ReadSettingsFromRegistry(TRegistry& registry) {
    ForEachKey(*this, [&](const StoredKey& k) {
        if (k.parse)
            k.parse(*this, registry.ReadString(k.key));
        else
            k.setNumber(*this, registry.ReadInteger(k.key));
    });
}

// A missing key falls back to the port's present value, so a partial file changes only what it
// mentions. The custom rate is the exception: with brCustom in force and no stored rate, a port at
// 250000 goes to 9600.
void TCustomComPort::ReadSettingsFromIniFile(TIniFile& ini) {
    ForEachKey(*this, [&](const StoredKey& k) {
        // The fallback takes the same route as a stored value: the present setting is turned into
        // text and parsed back.
        if (k.parse)
            k.parse(*this, ini.ReadString(Name(), k.key, k.text(*this)));
        else
            k.setNumber(*this, ini.ReadInteger(Name(), k.key,
                                               IsCustomRate(k) ? kIniCustomBaudRate : k.number(*this)));
    });
}

// Any store other than ssRegistry is handled as an INI file path. Keys written before a failure
// are not rolled back here.
void TCustomComPort::SaveSettings(SettingsStore store, const std::string& location) {
    try {
        if (store == ssRegistry) {
            TRegistry registry;
            OpenSettingsKey(registry, location, Name());
            WriteSettingsToRegistry(registry);
        } else {
            TIniFile ini(location);
            WriteSettingsToIniFile(ini);
        }
    } catch (...) {
        // Replaces whatever was thrown, including the ERROR_BADDB detail from OpenSettingsKey, so
        // callers have a single error to handle.
        throw EComPort(CError_StoreFailed);
    }
}

void TCustomComPort::RestoreSettings(SettingsStore store, const std::string& location) {
    bool failed = false;
    // Batches nest: if the caller already has one open, the EndChanges below only closes this
    // level and the device gets the settings when the outermost batch ends.
    BeginChanges();
    try {
        if (store == ssRegistry) {
            TRegistry registry;
            OpenSettingsKey(registry, location, Name());
            ReadSettingsFromRegistry(registry);
        } else {
            TIniFile ini(location);
            ReadSettingsFromIniFile(ini);
        }
    } catch (...) {
        // Only noted for now, because throwing here would skip EndChanges and leave the apply
        // operations disabled. Values read before the failure remain and are still applied.
        failed = true;
    }
    // The batch closes whatever happened; this is where an open device gets the settings.
    try {
        // Applying can itself raise when the device refuses a setting; that is reported as a
        // failed load too, even though the values were all read.
        EndChanges();
    } catch (...) {
        failed = true;
    }
    // Raised once the batch is closed, so a caller that catches it gets a port whose later changes
    // still reach the device.
    if (failed) throw EComPort(CError_LoadFailed);
}

} // namespace cport
