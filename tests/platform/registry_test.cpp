/*
 * Checks a registry kept as REGEDIT4 text files, one per root key, through both the TRegistry
 * class and the Reg* functions. The fixture points the registry folder and the sysfs root into a
 * scratch folder, so a test can write through the API and compare the file's text, or plant a file
 * by hand and read it through the API. Reading back is mostly done with a second TRegistry, so
 * that the values have to come from storage and not from the object that wrote them. The serial
 * port key is the exception: its values are computed from the fake sysfs tree.
 */
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include "platform/EComPort.h"
#include "platform/Registry.h"
#include "platform/RegistryAccessor.h"
#include "platform/RegistryTree.h"
#include "support/FakeSysfs.h"
#include "support/ScratchFolder.h"

using namespace cport;
using cport::test::ScratchFolder;

namespace {

class RegistryTest : public ::testing::Test {
protected:
    void SetUp() override {
        SetRegistryFolder(dir / "config/mac-writer");
        SetSysfsRoot(dir / "sys");
    }
    // Both settings live outside the fixture, so they are reset here and do not keep pointing into
    // this test's folder.
    void TearDown() override {
        SetRegistryFolder("");
        SetSysfsRoot("");
    }
    void WriteMachineFile(const std::string& text) {
        dir.Write("config/mac-writer/HKEY_LOCAL_MACHINE.reg", text);
    }
    std::string MachineFile() const { return dir.Read("config/mac-writer/HKEY_LOCAL_MACHINE.reg"); }

    // Turns a thrown EComPort into its Windows error code, so that a failing call can be compared
    // in one line. It returns 0 if nothing was thrown. Other exception types pass through and fail
    // the test.
    int RegistryErrorOf(const std::function<void()>& f) {
        try {
            f();
        } catch (const EComPort& e) {
            EXPECT_EQ(e.ComErrorCode(), CError_RegError);
            return e.WinErrorCode();
        }
        return 0;
    }

    ScratchFolder dir;
};

} // namespace

TEST_F(RegistryTest, WritesTheRegeditFileAndNothingElse) {
    TRegistry reg;
    reg.SetRootKey(HKEY_LOCAL_MACHINE);
    ASSERT_TRUE(reg.OpenKey("Software\\Quorvel\\ComPort", true));
    reg.WriteString("Port", "/dev/ttyUSB0");
    reg.WriteInteger("CustomBaudRate", 250000);
    // Numbers are written as eight lower-case hex digits: 250000 is 0x3d090, hence 0003d090. The
    // blank line after the last value belongs to the format, so the comparison is exact to the
    // byte.
    EXPECT_EQ(MachineFile(), "REGEDIT4\n"
                             "\n"
                             "[HKEY_LOCAL_MACHINE\\Software\\Quorvel\\ComPort]\n"
                             "\"Port\"=\"/dev/ttyUSB0\"\n"
                             "\"CustomBaudRate\"=dword:0003d090\n"
                             "\n");
    // No temporary file left behind, and the other root untouched.
    EXPECT_EQ(dir.List("config/mac-writer"), std::vector<std::string>{"HKEY_LOCAL_MACHINE.reg"});
}

TEST_F(RegistryTest, ValuesRoundTripThroughTheFile) {
    // These values strain the text format: backslashes and quotes need escaping, line ends and a
    // zero byte must not cut the value short, and the empty name is a value of its own. "Zero" is
    // built with an explicit length of 3, since a plain literal would end at its zero byte.
    const std::pair<const char*, std::string> strings[] = {
        {"Backslash", "C:\\dir\\\"quoted\""},
        {"Lines", "one\r\ntwo\n"},
        {"Zero", std::string("a\0b", 3)},
        {"Korean", "\xEC\x97\xB0\xEA\xB2\xB0"},
        {"Empty", ""},
        {"Long", std::string(300, 'x')},
        {"", "default value"},
        {"Name with \"quotes\" and \\", "v"},
    };
    const std::pair<const char*, std::int32_t> numbers[] = {
        {"Zero", 0}, {"Minus", -1}, {"Min", INT32_MIN}, {"Max", INT32_MAX}};
    {
        TRegistry reg;
        ASSERT_TRUE(reg.OpenKey("Software\\Odd Names [x]\\Key", true));
        for (const auto& [name, value] : strings)
            reg.WriteString(name, value);
        // The "N" prefix keeps the number called "Zero" from replacing the string called "Zero" in
        // the same key.
        for (const auto& [name, value] : numbers)
            reg.WriteInteger(std::string("N") + name, value);
    }
    TRegistry reg;
    // The key is opened in other letter case than it was created with, and the numbers are read
    // with "n" instead of "N", so the lookup has to fold case.
    ASSERT_TRUE(reg.OpenKeyReadOnly("software\\ODD NAMES [X]\\key"));
    for (const auto& [name, value] : strings)
        EXPECT_EQ(reg.ReadString(name), value) << name;
    for (const auto& [name, value] : numbers)
        EXPECT_EQ(reg.ReadInteger(std::string("n") + name), value) << name;
}

TEST_F(RegistryTest, NamesIgnoreLetterCaseAndKeepTheirFirstSpelling) {
    TRegistry reg;
    reg.SetRootKey(HKEY_LOCAL_MACHINE);
    ASSERT_TRUE(reg.OpenKey("Software\\Quorvel", true));
    reg.WriteString("Port", "COM1");
    // The leading backslash restarts at the root. Without it the path would be taken below the key
    // that is already open, and a second, nested key would be created.
    ASSERT_TRUE(reg.OpenKey("\\SOFTWARE\\QUORVEL", true));
    reg.WriteString("PORT", "COM2");
    EXPECT_EQ(MachineFile(), "REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\Software\\Quorvel]\n\"Port\"=\"COM2\"\n\n");
}

TEST_F(RegistryTest, HandMadeFiles) {
    // Covers what an editor or a person may produce: a byte order mark, CRLF line ends, a comment,
    // spaces around "=", other letter case, short dword digits and a hex value continued on the
    // next line.
    WriteMachineFile("\xEF\xBB\xBFREGEDIT4\r\n"
                     "; written by hand\r\n"
                     "\r\n"
                     "[hkey_local_machine\\SOFTWARE\\quorvel\\comport]\r\n"
                     "\"PORT\" = \"COM3\"\r\n"
                     "\"BaudRate\"=dword:00000007\r\n"
                     "\"Count\"=DWORD:1f\r\n"
                     "\"Text\"=\"12\"\r\n"
                     "\"Expand\"=hex(2):25,00\r\n"
                     "\"Wrapped\"=hex(1):61,\\\r\n"
                     "  62,00\r\n"
                     "\"Bytes\"=hex:01,02\r\n");
    TRegistry reg;
    reg.SetRootKey(HKEY_LOCAL_MACHINE);
    ASSERT_TRUE(reg.OpenKey("Software\\Quorvel\\ComPort", false));
    EXPECT_EQ(reg.ReadString("port"), "COM3");
    // Dword digits are hexadecimal and need not fill eight places: 1f is 31.
    EXPECT_EQ(reg.ReadInteger("COUNT"), 31);
    // The bytes 25,00 are "%" and a terminating zero, which is not part of the returned string.
    EXPECT_EQ(reg.ReadString("Expand"), "%");
    // A backslash at the line's end continues the list, so the bytes are 61, 62, 00, giving "ab".
    EXPECT_EQ(reg.ReadString("Wrapped"), "ab");
    EXPECT_EQ(reg.ReadString("Missing"), "");
    EXPECT_TRUE(reg.ValueExists("Bytes"));
    EXPECT_FALSE(reg.ValueExists("Missing"));
    // Wrong types and missing numbers fail.
    EXPECT_EQ(RegistryErrorOf([&] { reg.ReadString("BaudRate"); }), ERROR_INVALID_PARAMETER);
    // A binary value exists but has no string form, so reading it is an error, whereas a string
    // that is missing altogether reads as empty.
    EXPECT_EQ(RegistryErrorOf([&] { reg.ReadString("Bytes"); }), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(RegistryErrorOf([&] { reg.ReadInteger("Text"); }), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(RegistryErrorOf([&] { reg.ReadInteger("Missing"); }), ERROR_FILE_NOT_FOUND);
}

TEST_F(RegistryTest, DamagedFilesFailEveryCallAndStayUntouched) {
    // Apart from the wrong or missing header in the first two, each text starts with a good header
    // and then breaks one rule. For example, dword:123456789 has nine digits, more than 32 bits
    // hold, and "hex:01,\" announces a continuation line that never comes. The current-user
    // section is well formed but stands in the file of another root.
    const char* damaged[] = {
        "REGEDIT5\n",
        "[HKEY_LOCAL_MACHINE\\Software]\n\"A\"=\"b\"\n",
        "REGEDIT4\n\"A\"=\"value before any key\"\n",
        "REGEDIT4\n[HKEY_LOCAL_MACHINE\\Software\n",
        "REGEDIT4\n[HKEY_CURRENT_USER\\Software]\n",
        "REGEDIT4\n[HKEY_LOCAL_MACHINE\\\\Software]\n",
        "REGEDIT4\n[-HKEY_LOCAL_MACHINE\\Software]\n",
        "REGEDIT4\n[HKEY_LOCAL_MACHINE\\Software]\n\"A\"=\"unterminated\n",
        "REGEDIT4\n[HKEY_LOCAL_MACHINE\\Software]\n\"A\"=\"bad \\n escape\"\n",
        "REGEDIT4\n[HKEY_LOCAL_MACHINE\\Software]\n\"A\"=\"x\" trailing\n",
        "REGEDIT4\n[HKEY_LOCAL_MACHINE\\Software]\n\"A\"=dword:123456789\n",
        "REGEDIT4\n[HKEY_LOCAL_MACHINE\\Software]\n\"A\"=dword:\n",
        "REGEDIT4\n[HKEY_LOCAL_MACHINE\\Software]\n\"A\"=dword:12g4\n",
        "REGEDIT4\n[HKEY_LOCAL_MACHINE\\Software]\n\"A\"=hex(4):01,02\n",
        "REGEDIT4\n[HKEY_LOCAL_MACHINE\\Software]\n\"A\"=hex:1,2\n",
        "REGEDIT4\n[HKEY_LOCAL_MACHINE\\Software]\n\"A\"=hex:01,\\\n",
        "REGEDIT4\n[HKEY_LOCAL_MACHINE\\Software]\n\"A\"=-\n",
        "REGEDIT4\n[HKEY_LOCAL_MACHINE\\Software]\nA=\"unquoted name\"\n",
        "REGEDIT4\n[HKEY_LOCAL_MACHINE\\Software]\n\"A\"\n",
        "REGEDIT4\n[HKEY_LOCAL_MACHINE\\Software]\n\"A\"=42\n",
    };
    for (const char* text : damaged) {
        SCOPED_TRACE(text);
        std::string error;
        // The parser is tried by itself first, and then the same text is met through the registry
        // calls.
        EXPECT_FALSE(ParseRegistryText(text, "HKEY_LOCAL_MACHINE", &error));
        EXPECT_FALSE(error.empty());

        WriteMachineFile(text);
        TRegistry reg;
        reg.SetRootKey(HKEY_LOCAL_MACHINE);
        EXPECT_FALSE(reg.OpenKey("Software", false));
        EXPECT_EQ(reg.LastError(), ERROR_BADDB);
        // Creating a key has to fail as well. If it succeeded, the file would be written anew and
        // the damaged text lost.
        EXPECT_FALSE(reg.OpenKey("Software\\New", true));
        EXPECT_EQ(reg.LastError(), ERROR_BADDB);
        // Neither OpenKey succeeded, so no key is open, and the write reports that and not the
        // damaged file.
        EXPECT_EQ(RegistryErrorOf([&] { reg.WriteString("A", "b"); }), ERROR_INVALID_HANDLE);
        EXPECT_EQ(MachineFile(), text);
    }
    // The later export header is read too.
    EXPECT_TRUE(
        ParseRegistryText("Windows Registry Editor Version 5.00\n\n[HKEY_LOCAL_MACHINE\\A]\n\"B\"=\"c\"\n",
                          "HKEY_LOCAL_MACHINE", nullptr));
    // An empty file is an empty root, not a damaged one.
    WriteMachineFile("");
    TRegistry reg;
    reg.SetRootKey(HKEY_LOCAL_MACHINE);
    EXPECT_TRUE(reg.OpenKey("Software", true));
}

TEST_F(RegistryTest, KeysThatCannotBeOpened) {
    TRegistry reg;
    EXPECT_FALSE(reg.OpenKey("Software\\Missing", false));
    // Not creating is the reason for this failure: the same kind of path with true as the second
    // argument is created further down.
    EXPECT_EQ(reg.LastError(), ERROR_FILE_NOT_FOUND);
    // Without an open key strings read empty, numbers and writes fail.
    EXPECT_EQ(reg.ReadString("Port"), "");
    EXPECT_EQ(RegistryErrorOf([&] { reg.ReadInteger("CustomBaudRate"); }), ERROR_INVALID_HANDLE);
    EXPECT_EQ(RegistryErrorOf([&] { reg.WriteString("Port", "x"); }), ERROR_INVALID_HANDLE);

    // A read-only key refuses writes.
    ASSERT_TRUE(reg.OpenKey("Software\\Present", true));
    // The separator is needed because Software\Present is already open and a relative path would
    // be sought below it.
    ASSERT_TRUE(reg.OpenKeyReadOnly("\\Software\\Present"));
    EXPECT_EQ(RegistryErrorOf([&] { reg.WriteString("Port", "x"); }), ERROR_ACCESS_DENIED);

    // The config folder cannot be created: a file stands in its way.
    SetRegistryFolder(dir / "blocker/mac-writer");
    dir.Write("blocker", "not a folder");
    TRegistry blocked;
    EXPECT_FALSE(blocked.OpenKey("Software", true));
    // A write failure has its own code, distinct from the ERROR_BADDB of a file that cannot be
    // parsed.
    EXPECT_EQ(blocked.LastError(), ERROR_CANTWRITE);
}

TEST_F(RegistryTest, OpenKeyIsRelativeToTheOpenKeyUnlessItStartsWithASeparator) {
    TRegistry reg;
    ASSERT_TRUE(reg.OpenKey("A", true));
    // "B" has no leading separator, so it is created below the open key "A".
    ASSERT_TRUE(reg.OpenKey("B", true));
    EXPECT_EQ(reg.CurrentPath(), "A\\B");
    reg.WriteString("V", "1");
    ASSERT_TRUE(reg.OpenKey("\\A\\B", false));
    EXPECT_EQ(reg.ReadString("v"), "1");
    ASSERT_TRUE(reg.OpenKey("\\C", true));
    EXPECT_EQ(reg.CurrentPath(), "C");
    // The value "V" belongs to A\B. Reading it as empty here shows that OpenKey really moved to
    // "C".
    EXPECT_EQ(reg.ReadString("v"), "");
}

TEST_F(RegistryTest, SerialPortKeyIsComputedAndReadOnly) {
    using cport::test::AddFakeTty;
    AddFakeTty(dir, "sys", {"ttyUSB0"});
    AddFakeTty(dir, "sys", {"ttyS0", true, "4\n"});
    // ttyS1 differs from ttyS0 just in its name and in "0\n" instead of "4\n", and it is absent
    // from the values expected below.
    AddFakeTty(dir, "sys", {"ttyS1", true, "0\n"});
    // A value stored in the file under that key is not what the key shows.
    WriteMachineFile("REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\HARDWARE\\DEVICEMAP\\SERIALCOMM]\n\"x\"=\"COM9\"\n");

    HKEY key = 0;
    ASSERT_EQ(RegOpenKeyEx(HKEY_LOCAL_MACHINE, "hardware\\devicemap\\serialcomm", KEY_READ, &key),
              ERROR_SUCCESS);
    std::vector<std::pair<std::string, std::string>> values;
    for (std::uint32_t i = 0;; ++i) {
        char name[256];
        std::uint8_t data[256];
        // The sizes are capacities on the way in and lengths on the way out, so they must be set
        // again for each value.
        std::uint32_t nameSize = sizeof name, dataSize = sizeof data, type = 0;
        long r = RegEnumValue(key, i, name, &nameSize, &type, data, &dataSize);
        if (r == ERROR_NO_MORE_ITEMS) break;
        ASSERT_EQ(r, ERROR_SUCCESS);
        EXPECT_EQ(type, REG_SZ);
        // The data length counts the terminating zero while the name length does not, which is why
        // one byte is taken off when the string is built.
        ASSERT_EQ(data[dataSize - 1], 0);
        values.emplace_back(std::string(name, nameSize),
                            std::string(reinterpret_cast<char*>(data), dataSize - 1));
    }
    // The order is compared too: ttyS0 comes first although ttyUSB0 was added first. The "x"
    // planted in the file must not show up.
    EXPECT_EQ(values, (std::vector<std::pair<std::string, std::string>>{{"ttyS0", "/dev/ttyS0"},
                                                                        {"ttyUSB0", "/dev/ttyUSB0"}}));
    EXPECT_EQ(RegSetValueEx(key, "x", REG_SZ, "y"), ERROR_ACCESS_DENIED);
    EXPECT_EQ(RegCloseKey(key), ERROR_SUCCESS);
    // Closing makes the handle invalid at once, so a second close is reported and not ignored.
    EXPECT_EQ(RegCloseKey(key), ERROR_INVALID_HANDLE);

    HKEY writable = 0;
    // The refusal covers the key itself and also anything created below it.
    EXPECT_EQ(
        RegCreateKeyEx(HKEY_LOCAL_MACHINE, "HARDWARE\\DEVICEMAP\\SERIALCOMM", KEY_ALL_ACCESS, &writable),
        ERROR_ACCESS_DENIED);
    EXPECT_EQ(
        RegCreateKeyEx(HKEY_LOCAL_MACHINE, "HARDWARE\\DEVICEMAP\\SERIALCOMM\\Sub", KEY_ALL_ACCESS, &writable),
        ERROR_ACCESS_DENIED);
}

TEST_F(RegistryTest, EnumerationReportsValuesThatDoNotFit) {
    TRegistry reg;
    ASSERT_TRUE(reg.OpenKey("K", true));
    reg.WriteString("Name", "12345");
    char name[8];
    std::uint8_t data[8];
    // "Name" has four letters and needs a fifth place for its zero, so a capacity of 4 is too
    // small.
    std::uint32_t nameSize = 4, dataSize = sizeof data, type = 0;
    EXPECT_EQ(RegEnumValue(reg.CurrentKey(), 0, name, &nameSize, &type, data, &dataSize), ERROR_MORE_DATA);
    nameSize = sizeof name;
    dataSize = 5; // the zero does not fit
    EXPECT_EQ(RegEnumValue(reg.CurrentKey(), 0, name, &nameSize, &type, data, &dataSize), ERROR_MORE_DATA);
    // The failed call reports the size needed: five characters and the zero make 6. The next call
    // passes that 6 back unchanged and succeeds.
    EXPECT_EQ(dataSize, 6u);
    EXPECT_EQ(RegEnumValue(reg.CurrentKey(), 0, name, &nameSize, &type, data, &dataSize), ERROR_SUCCESS);
    EXPECT_EQ(nameSize, 4u);
    // The key holds one value, at index 0, so index 1 is past the end.
    EXPECT_EQ(RegEnumValue(reg.CurrentKey(), 1, name, &nameSize, &type, data, &dataSize),
              ERROR_NO_MORE_ITEMS);
}

// Both children add values to the same key and hence to the same file. A writer that saved from a
// copy read before the other's last write would drop that value, so each read, change and save
// must exclude the other process.
TEST_F(RegistryTest, WritersInTwoProcessesLoseNothing) {
    constexpr int kWrites = 25;
    std::vector<pid_t> children;
    for (int writer = 0; writer < 2; ++writer) {
        pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            // A child counts its failures because a gtest assertion would be recorded in its own
            // copy of the test state, unseen by the parent. It leaves with _exit, so neither the
            // copied fixture nor the exit handlers taken over from the parent run there.
            int failures = 0;
            for (int i = 0; i < kWrites; ++i) {
                HKEY key = 0;
                failures +=
                    RegCreateKeyEx(HKEY_CURRENT_USER, "Shared", KEY_ALL_ACCESS, &key) != ERROR_SUCCESS;
                const std::string name = "w" + std::to_string(writer) + "_" + std::to_string(i);
                failures += RegSetValueEx(key, name, REG_SZ, name) != ERROR_SUCCESS;
                RegCloseKey(key);
            }
            ::_exit(failures == 0 ? 0 : 1);
        }
        children.push_back(pid);
    }
    for (pid_t pid : children) {
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        // A child killed by a signal has no exit status, so a normal exit is tested first.
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    // No root key is set, so this also relies on a new TRegistry starting at HKEY_CURRENT_USER,
    // where the children wrote.
    TRegistry reg;
    ASSERT_TRUE(reg.OpenKeyReadOnly("Shared"));
    for (int writer = 0; writer < 2; ++writer)
        for (int i = 0; i < kWrites; ++i) {
            // Writer and index make 2 * 25 = 50 distinct names, so no write may replace another
            // and each must be found.
            const std::string name = "w" + std::to_string(writer) + "_" + std::to_string(i);
            EXPECT_EQ(reg.ReadString(name), name);
        }
}
