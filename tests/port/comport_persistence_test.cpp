/*
 * Saves port settings to registry files and INI files and restores them, checking the stored text,
 * the defaults for absent values and the error codes. The fixture points the registry at a scratch
 * folder, where a root key becomes a .reg text file that tests can write and read directly. The
 * port's component name serves as the last part of the registry key and as the INI section, so two
 * ports with the same name exchange settings. Some tests save and inspect the text, others write
 * the text by hand and restore it, and the last one repeats the restore on an open port to check
 * its batching.
 */
#include <gtest/gtest.h>

#include <memory>
#include <sstream>

#include "device/FakeSerialDevice.h"
#include "platform/EComPort.h"
#include "platform/IniFile.h"
#include "platform/Registry.h"
#include "platform/RegistryAccessor.h"
#include "port/ComPort.h"
#include "port/SettingsStore.h"
#include "support/ScratchFolder.h"

using namespace cport;
using cport::test::ScratchFolder;

namespace {

// Holds the root name and the folder path. The port's name is added on saving, so values land in
// the ComPort key below it.
const char* const kPath = "HKEY_LOCAL_MACHINE\\Software\\Quorvel";
// A port handles only its selected groups, and by default that is the basic one. Tests that cover
// everything must select all groups on the writing and the reading port.
const TStoredSettings kAllGroups{BasicSettings,   FlowSettings,   QueueSettings,
                                 TimeoutSettings, ParitySettings, OtherSettings};

// Every setting away from its default.
void SetEverything(TCustomComPort& p) {
    p.SetPort("/dev/ttyUSB0");
    p.SetBaudRate(brCustom);
    p.SetCustomBaudRate(250000);
    p.SetStopBits(sbTwoStopBits);
    p.SetDataBits(dbSeven);
    p.Parity().SetBits(prMark);
    // A line feed would break a line-based text format if it were stored as it is, so it tests how
    // characters are written out.
    p.SetEventChar('\n');
    p.SetDiscardNull(true);
    p.Parity().SetCheck(true);
    p.Parity().SetReplace(true);
    // Lies outside ASCII and is negative where char is signed, so a round trip shows whether the
    // sign or the upper bit gets lost on the way.
    p.Parity().SetReplaceChar(char(200));
    p.Buffer().SetOutputSize(2048);
    p.Buffer().SetInputSize(8192);
    p.Timeouts().SetReadInterval(7);
    p.Timeouts().SetReadTotalConstant(11);
    p.Timeouts().SetReadTotalMultiplier(13);
    p.Timeouts().SetWriteTotalConstant(17);
    p.Timeouts().SetWriteTotalMultiplier(19);
    p.FlowControl().SetControlRTS(rtsToggle);
    p.FlowControl().SetControlDTR(dtrHandshake);
    p.FlowControl().SetDSRSensitivity(true);
    p.FlowControl().SetOutCTSFlow(true);
    p.FlowControl().SetOutDSRFlow(true);
    p.FlowControl().SetTxContinueOnXoff(true);
    p.FlowControl().SetXonXoffIn(true);
    p.FlowControl().SetXonXoffOut(false);
    p.FlowControl().SetXoffChar('#');
    // A single space is easily lost when values are trimmed on reading.
    p.FlowControl().SetXonChar(' ');
}

// Compares getter by getter, so a failure names the setting. A setting added to the port needs a
// line here and in SetEverything, or the round trip will not notice its loss.
void ExpectSameSettings(const TCustomComPort& a, const TCustomComPort& b) {
    EXPECT_EQ(a.Port(), b.Port());
    EXPECT_EQ(a.BaudRate(), b.BaudRate());
    EXPECT_EQ(a.CustomBaudRate(), b.CustomBaudRate());
    EXPECT_EQ(a.StopBits(), b.StopBits());
    EXPECT_EQ(a.DataBits(), b.DataBits());
    EXPECT_EQ(a.Parity().Bits(), b.Parity().Bits());
    EXPECT_EQ(a.EventChar(), b.EventChar());
    EXPECT_EQ(a.DiscardNull(), b.DiscardNull());
    EXPECT_EQ(a.Parity().Check(), b.Parity().Check());
    EXPECT_EQ(a.Parity().Replace(), b.Parity().Replace());
    EXPECT_EQ(a.Parity().ReplaceChar(), b.Parity().ReplaceChar());
    EXPECT_EQ(a.Buffer().OutputSize(), b.Buffer().OutputSize());
    EXPECT_EQ(a.Buffer().InputSize(), b.Buffer().InputSize());
    EXPECT_EQ(a.Timeouts().ReadInterval(), b.Timeouts().ReadInterval());
    EXPECT_EQ(a.Timeouts().ReadTotalConstant(), b.Timeouts().ReadTotalConstant());
    EXPECT_EQ(a.Timeouts().ReadTotalMultiplier(), b.Timeouts().ReadTotalMultiplier());
    EXPECT_EQ(a.Timeouts().WriteTotalConstant(), b.Timeouts().WriteTotalConstant());
    EXPECT_EQ(a.Timeouts().WriteTotalMultiplier(), b.Timeouts().WriteTotalMultiplier());
    EXPECT_EQ(a.FlowControl().ControlRTS(), b.FlowControl().ControlRTS());
    EXPECT_EQ(a.FlowControl().ControlDTR(), b.FlowControl().ControlDTR());
    EXPECT_EQ(a.FlowControl().DSRSensitivity(), b.FlowControl().DSRSensitivity());
    EXPECT_EQ(a.FlowControl().OutCTSFlow(), b.FlowControl().OutCTSFlow());
    EXPECT_EQ(a.FlowControl().OutDSRFlow(), b.FlowControl().OutDSRFlow());
    EXPECT_EQ(a.FlowControl().TxContinueOnXoff(), b.FlowControl().TxContinueOnXoff());
    EXPECT_EQ(a.FlowControl().XonXoffIn(), b.FlowControl().XonXoffIn());
    EXPECT_EQ(a.FlowControl().XonXoffOut(), b.FlowControl().XonXoffOut());
    EXPECT_EQ(a.FlowControl().XoffChar(), b.FlowControl().XoffChar());
    EXPECT_EQ(a.FlowControl().XonChar(), b.FlowControl().XonChar());
}

class PersistenceTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Must happen before any test touches the registry, so that keys are written below the
        // scratch folder.
        SetRegistryFolder(dir / "config");
        // Equal names make both ports use the same key, which lets one read what the other saved.
        for (auto* p : {&port, &other})
            p->SetName("ComPort");
    }
    // The registry folder is set through a free function and would outlast the test. TearDown runs
    // before the scratch folder member is destroyed.
    void TearDown() override { SetRegistryFolder(""); }

    // The body holds value lines only; the header and the section for kPath with the name ComPort
    // are added here.
    void WriteMachineFile(const std::string& body) {
        dir.Write("config/HKEY_LOCAL_MACHINE.reg",
                  "REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\Software\\Quorvel\\ComPort]\n" + body);
    }
    std::string MachineFile() const { return dir.Read("config/HKEY_LOCAL_MACHINE.reg"); }

    // The code of the EComPort `f` raises, 0 when it raises none.
    static int FailureOf(const std::function<void()>& f) {
        try {
            f();
        } catch (const EComPort& e) {
            // Holds for every failure in this file, even one that starts with a device error:
            // saving and restoring report their own code with no Windows code.
            EXPECT_EQ(e.WinErrorCode(), -1);
            return e.ComErrorCode();
        }
        return 0;
    }

    ScratchFolder dir;
    TComPort port;
    TComPort other;
};

} // namespace

TEST_F(PersistenceTest, BasicGroupInTheRegistryFile) {
    port.SetPort("/dev/ttyUSB0");
    port.SetBaudRate(br57600);
    // Must not appear in the file: the custom rate is stored only when the baud rate is set to
    // custom, and here it is 57600.
    port.SetCustomBaudRate(1234);
    port.SaveSettings(ssRegistry, kPath);
    EXPECT_EQ(MachineFile(), "REGEDIT4\n\n"
                             "[HKEY_LOCAL_MACHINE\\Software\\Quorvel\\ComPort]\n"
                             "\"Port\"=\"/dev/ttyUSB0\"\n"
                             "\"BaudRate\"=\"57600\"\n"
                             "\"StopBits\"=\"1\"\n"
                             "\"DataBits\"=\"8\"\n"
                             "\"Parity\"=\"None\"\n"
                             "\"FlowControl\"=\"None\"\n\n");
}

TEST_F(PersistenceTest, EveryGroupRoundTripsThroughEitherStore) {
    for (SettingsStore store : {ssRegistry, ssIniFile, SettingsStore(7)}) {
        SCOPED_TRACE(int(store));
        // Fresh ports for each store, so a value can reach the second port only by way of the
        // stored text.
        TComPort written, read;
        written.SetName("ComPort");
        read.SetName("ComPort");
        written.SetStoredSettings(kAllGroups);
        read.SetStoredSettings(kAllGroups);
        SetEverything(written);
        const std::string location = store == ssRegistry ? kPath : dir / "settings.ini";
        written.SaveSettings(store, location);
        read.RestoreSettings(store, location);
        ExpectSameSettings(written, read);
    }
    // Anything but ssRegistry is the INI file.
    EXPECT_FALSE(TIniFile(dir / "settings.ini").ReadString("ComPort", "FlowControl.XonChar", "").empty());
}

// Compares the order of the keys, not their values. CustomBaudRate is absent because the baud rate
// is not custom.
TEST_F(PersistenceTest, GroupsWrittenInTheirOrder) {
    port.SetStoredSettings(kAllGroups);
    port.SaveSettings(ssIniFile, dir / "s.ini");
    std::vector<std::string> keys;
    std::istringstream lines(dir.Read("s.ini"));
    // Section headers and blank lines hold no '=' and are skipped; of the rest, only the text
    // before the first '=' is kept.
    for (std::string line; std::getline(lines, line);)
        if (line.find('=') != std::string::npos) keys.push_back(line.substr(0, line.find('=')));
    EXPECT_EQ(keys, (std::vector<std::string>{"Port",
                                              "BaudRate",
                                              "StopBits",
                                              "DataBits",
                                              "Parity",
                                              "FlowControl",
                                              "EventChar",
                                              "DiscardNull",
                                              "Parity.Check",
                                              "Parity.Replace",
                                              "Parity.ReplaceChar",
                                              "Buffer.OutputSize",
                                              "Buffer.InputSize",
                                              "Timeouts.ReadInterval",
                                              "Timeouts.ReadTotalConstant",
                                              "Timeouts.ReadTotalMultiplier",
                                              "Timeouts.WriteTotalConstant",
                                              "Timeouts.WriteTotalMultiplier",
                                              "FlowControl.ControlRTS",
                                              "FlowControl.ControlDTR",
                                              "FlowControl.DSRSensitivity",
                                              "FlowControl.OutCTSFlow",
                                              "FlowControl.OutDSRFlow",
                                              "FlowControl.TxContinueOnXoff",
                                              "FlowControl.XonXoffIn",
                                              "FlowControl.XonXoffOut",
                                              "FlowControl.XoffChar",
                                              "FlowControl.XonChar"}));
}

TEST_F(PersistenceTest, OpenSettingsKeyChoosesRootAndPath) {
    // The part before the first backslash is always cut off. If it names a known root, in any
    // case, that root is used, otherwise the current user's. So "Software\Quorvel" loses
    // "Software" and opens "Quorvel\ComPort", and HKEY_CLASSES_ROOT is treated as an unknown name.
    // A path with no backslash opens nothing, and a trailing one is not doubled.
    struct {
        const char* path;
        HKEY root;
        const char* key; // nullptr: nothing opened
    } cases[] = {
        {"HKEY_LOCAL_MACHINE\\Software\\Quorvel", HKEY_LOCAL_MACHINE, "Software\\Quorvel\\ComPort"},
        {"hkey_current_user\\Software\\Quorvel\\", HKEY_CURRENT_USER, "Software\\Quorvel\\ComPort"},
        {"Hkey_Local_Machine\\A\\B", HKEY_LOCAL_MACHINE, "A\\B\\ComPort"},
        {"Software\\Quorvel", HKEY_CURRENT_USER, "Quorvel\\ComPort"},
        {"HKEY_CLASSES_ROOT\\X", HKEY_CURRENT_USER, "X\\ComPort"},
        {"HKEY_LOCAL_MACHINE\\", HKEY_LOCAL_MACHINE, "ComPort"},
        {"HKEY_LOCAL_MACHINE", HKEY_CURRENT_USER, nullptr},
        {"", HKEY_CURRENT_USER, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        TRegistry registry;
        OpenSettingsKey(registry, c.path, "ComPort");
        EXPECT_EQ(registry.RootKey(), c.root);
        if (c.key) {
            EXPECT_NE(registry.CurrentKey(), 0u);
            EXPECT_EQ(registry.CurrentPath(), c.key);
        } else {
            // A current key of 0 means that no key is open. The root is still set in that case.
            EXPECT_EQ(registry.CurrentKey(), 0u);
        }
    }
}

TEST_F(PersistenceTest, RootNameInAnyCaseAddressesTheSameKey) {
    port.SetPort("/dev/ttyS3");
    // Differs from the path used for reading in the case of the root and folder names and in the
    // trailing backslash; all of these must lead to the same key.
    port.SaveSettings(ssRegistry, "hkey_local_machine\\SOFTWARE\\quorvel\\");
    other.RestoreSettings(ssRegistry, "HKEY_LOCAL_MACHINE\\Software\\Quorvel");
    EXPECT_EQ(other.Port(), "/dev/ttyS3");
}

TEST_F(PersistenceTest, MissingKeyRestoresTheDesignedDefaults) {
    port.SetBaudRate(br115200);
    port.SetStopBits(sbTwoStopBits);
    port.SetDataBits(dbSix);
    port.Parity().SetBits(prOdd);
    port.FlowControl().SetFlowControl(fcHardware);
    // With no stored values, each text reads as empty and is parsed to its fallback: 9600, one
    // stop bit, eight data bits, no parity. The port name has no fallback and becomes empty
    // itself.
    port.RestoreSettings(ssRegistry, kPath);
    EXPECT_EQ(port.Port(), "");
    EXPECT_EQ(port.BaudRate(), br9600);
    EXPECT_EQ(port.StopBits(), sbOneStopBit);
    EXPECT_EQ(port.DataBits(), dbEight);
    EXPECT_EQ(port.Parity().Bits(), prNone);
    // fcCustom keeps the flags.
    EXPECT_EQ(port.FlowControl().FlowControl(), fcHardware);
    // The key now exists, empty.
    EXPECT_NE(MachineFile().find("[HKEY_LOCAL_MACHINE\\Software\\Quorvel\\ComPort]\n"), std::string::npos);
}

TEST_F(PersistenceTest, RegistryReadFailures) {
    // Each body gives a valid port name followed by a baud rate entry that cannot be read: the
    // custom rate is absent, is text where a number is needed, or the baud rate is a number where
    // text is needed.
    struct {
        const char* what;
        std::string body;
    } cases[] = {
        {"custom rate missing", "\"Port\"=\"COM7\"\n\"BaudRate\"=\"Custom\"\n\"StopBits\"=\"2\"\n"},
        {"custom rate as text", "\"Port\"=\"COM7\"\n\"BaudRate\"=\"custom\"\n\"CustomBaudRate\"=\"300\"\n"},
        {"baud rate as number", "\"Port\"=\"COM7\"\n\"BaudRate\"=dword:00000007\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TComPort p;
        p.SetName("ComPort");
        // None of the bodies stores this value, so finding it unchanged proves that reading
        // stopped at the baud rate. The first body does hold a stop bits entry of 2 that must not
        // be applied.
        p.SetStopBits(sbOne5StopBits);
        WriteMachineFile(c.body);
        EXPECT_EQ(FailureOf([&] { p.RestoreSettings(ssRegistry, kPath); }), CError_LoadFailed);
        // What was read before the failure stays; nothing after it is read.
        EXPECT_EQ(p.Port(), "COM7");
        EXPECT_EQ(p.StopBits(), sbOne5StopBits);
    }
    // A custom rate stored as a number is read.
    WriteMachineFile("\"BaudRate\"=\"Custom\"\n\"CustomBaudRate\"=dword:0003d090\n");
    // The stored dword 0003d090 is hexadecimal for 250000.
    port.RestoreSettings(ssRegistry, kPath);
    EXPECT_EQ(port.BaudRate(), brCustom);
    EXPECT_EQ(port.CustomBaudRate(), 250000);
}

TEST_F(PersistenceTest, UnselectedGroupsAndTheCustomRateAreLeftAlone) {
    // The file holds more than a default port reads: a custom rate of 0x457 (1111) next to a
    // standard baud rate, and entries from two groups that are not selected.
    WriteMachineFile("\"Port\"=\"COM2\"\n\"BaudRate\"=\"19200\"\n\"CustomBaudRate\"=dword:00000457\n"
                     "\"EventChar\"=\"A\"\n\"Buffer.InputSize\"=dword:00001000\n");
    port.SetCustomBaudRate(300);
    port.RestoreSettings(ssRegistry, kPath);
    EXPECT_EQ(port.BaudRate(), br19200);
    // The baud rate is 19200 and not custom, so the stored 1111 is ignored and the port keeps its
    // 300.
    EXPECT_EQ(port.CustomBaudRate(), 300);
    EXPECT_EQ(port.EventChar(), 0);
    EXPECT_EQ(port.Buffer().InputSize(), 1024);

    // Saving updates the port's own entries and leaves the others in the key alone. The 300 is not
    // written either, so the file still holds 1111.
    port.SaveSettings(ssRegistry, kPath);
    EXPECT_NE(MachineFile().find("\"CustomBaudRate\"=dword:00000457\n"), std::string::npos);
    EXPECT_NE(MachineFile().find("\"EventChar\"=\"A\"\n"), std::string::npos);
}

TEST_F(PersistenceTest, KeysThatCannotBeOpened) {
    // A path without a separator opens nothing: strings read empty, writes fail.
    port.RestoreSettings(ssRegistry, "Quorvel");
    EXPECT_EQ(port.Port(), "");
    EXPECT_EQ(FailureOf([&] { port.SaveSettings(ssRegistry, "Quorvel"); }), CError_StoreFailed);
    // Set to custom so that the fallback to 9600 can be seen; a restore that skipped the baud rate
    // would leave it at custom.
    port.SetBaudRate(brCustom);
    port.SetStopBits(sbTwoStopBits);
    // Without a key the baud rate reads empty (br9600), so no integer is asked for.
    port.RestoreSettings(ssRegistry, "Quorvel");
    EXPECT_EQ(port.BaudRate(), br9600);
}

TEST_F(PersistenceTest, DamagedRegistryFileIsAnErrorAndStaysAsItWas) {
    // The value COM1 lacks its quotes, which makes the file unreadable as a whole.
    const std::string damaged = "REGEDIT4\n[HKEY_LOCAL_MACHINE\\Software\\Quorvel\\ComPort]\n\"Port\"=COM1\n";
    dir.Write("config/HKEY_LOCAL_MACHINE.reg", damaged);
    port.SetPort("/dev/ttyS0");
    EXPECT_EQ(FailureOf([&] { port.RestoreSettings(ssRegistry, kPath); }), CError_LoadFailed);
    EXPECT_EQ(port.Port(), "/dev/ttyS0");
    // Saving has to read the file first, and it gives up when that fails. Writing anyway would
    // replace everything else the file holds.
    EXPECT_EQ(FailureOf([&] { port.SaveSettings(ssRegistry, kPath); }), CError_StoreFailed);
    EXPECT_EQ(MachineFile(), damaged);
}

TEST_F(PersistenceTest, IniDefaults) {
    // Gets the same settings as the port but is never restored, so it records what "unchanged"
    // means for the checks below.
    TComPort before;
    for (TComPort* p : {&port, &before}) {
        p->SetStoredSettings(kAllGroups);
        SetEverything(*p);
        p->SetBaudRate(br115200);
        // Differs from 9600, so the custom rate check further down can tell the constant from a
        // kept value.
        p->SetCustomBaudRate(1234);
    }

    // No section: nothing changes.
    dir.Write("other.ini", "[Elsewhere]\nPort=COM9\n");
    // A missing section keeps every setting, unlike a missing registry key, which sets the basic
    // ones to their fallbacks.
    port.RestoreSettings(ssIniFile, dir / "other.ini");
    ExpectSameSettings(port, before);

    // Custom without its rate: the constant 9600; numbers that are not: kept.
    dir.Write("s.ini",
              "[comport]\nBaudRate=Custom\nBuffer.InputSize=abc\nBuffer.OutputSize=0x1000\nStopBits=\n");
    // Covers several rules at once: the section name matches in any case, 0x1000 is accepted as
    // hexadecimal for 4096, "abc" leaves the old input size, an empty stop bits entry gives one
    // stop bit, and the absent port name is kept.
    port.RestoreSettings(ssIniFile, dir / "s.ini");
    EXPECT_EQ(port.BaudRate(), brCustom);
    EXPECT_EQ(port.CustomBaudRate(), 9600);
    EXPECT_EQ(port.Buffer().InputSize(), before.Buffer().InputSize());
    EXPECT_EQ(port.Buffer().OutputSize(), 4096);
    EXPECT_EQ(port.StopBits(), sbOneStopBit);
    EXPECT_EQ(port.Port(), before.Port());

    // Present and empty: the parse fallback.
    dir.Write("s.ini", "[ComPort]\nBaudRate=\n");
    // The port still has the custom baud rate from the previous restore, so reading 9600 here
    // shows that an empty entry is parsed and not skipped.
    port.RestoreSettings(ssIniFile, dir / "s.ini");
    EXPECT_EQ(port.BaudRate(), br9600);
}

TEST_F(PersistenceTest, IniWriteFailure) {
    // The parent folders do not exist, so the file cannot be created, and the save must report
    // that.
    EXPECT_EQ(FailureOf([&] { port.SaveSettings(ssIniFile, dir / "no/such/folder.ini"); }),
              CError_StoreFailed);
}

TEST_F(PersistenceTest, OpenPortGetsOneApplyAndTheBatchIsBalancedOnFailure) {
    auto line = std::make_shared<FakeLine>();
    port.SetDeviceFactory(line->Factory());
    port.SetEvents({});
    // The same name is used in each file below. Another one would make the restore close and
    // reopen the port and add device calls to the counts.
    port.SetPort("COM1");
    port.SetConnected(true);
    ASSERT_TRUE(port.Connected());

    WriteMachineFile("\"Port\"=\"COM1\"\n\"BaudRate\"=\"57600\"\n\"StopBits\"=\"2\"\n\"DataBits\"=\"7\"\n"
                     "\"Parity\"=\"Even\"\n\"FlowControl\"=\"Hardware\"\n");
    line->ClearCalls();
    port.RestoreSettings(ssRegistry, kPath);
    // Five line settings change in this restore, yet the device is set once, because the restore
    // wraps them in a batch.
    EXPECT_EQ(line->CallCount("SetState"), 1);
    EXPECT_EQ(port.Parity().Bits(), prEven);

    // A failure inside the batch still closes it: the next change reaches the device.
    WriteMachineFile("\"Port\"=\"COM1\"\n\"BaudRate\"=\"Custom\"\n");
    line->ClearCalls();
    // Restoring fails at the missing custom rate, but ending the batch still applies what was read
    // before it, which accounts for the one SetState.
    EXPECT_EQ(FailureOf([&] { port.RestoreSettings(ssRegistry, kPath); }), CError_LoadFailed);
    EXPECT_EQ(line->CallCount("SetState"), 1);
    line->ClearCalls();
    // Would reach the device zero times if the failed restore had left its batch open.
    port.SetDataBits(dbEight);
    EXPECT_EQ(line->CallCount("SetState"), 1);

    // A device that refuses the settings at the end of the batch fails the restore.
    WriteMachineFile("\"Port\"=\"COM1\"\n\"BaudRate\"=\"9600\"\n");
    line->Fail("SetState", 87);
    // The refusal comes from the apply at the end of the batch, and it is reported as a load
    // failure, not with the code that a direct setter would give.
    EXPECT_EQ(FailureOf([&] { port.RestoreSettings(ssRegistry, kPath); }), CError_LoadFailed);
    line->Fail("SetState", 0);
    line->ClearCalls();
    // Shows that the batch count is back at zero even when the apply itself was what failed.
    port.SetDataBits(dbSeven);
    EXPECT_EQ(line->CallCount("SetState"), 1);
    port.SetConnected(false);
}
