// The registry on Windows: the real one, under a key of the test's own (a folder set).
#include <gtest/gtest.h>

#include <cstring>
#include <map>

#include "platform/Registry.h"
#include "platform/RegistryTree.h"
#include "platform/Win32Registry.h"
#include "port/ComPort.h"
#include "support/TempDir.h"

using namespace cport;

namespace {

class Win32RegistryTest : public ::testing::Test {
protected:
    void SetUp() override { SetRegistryFolder(folder.Path()); }
    void TearDown() override { SetRegistryFolder(""); }

    static std::string Query(HKEY root, const std::string& path, const std::string& name) {
        HKEY key = 0;
        if (RegOpenKeyEx(root, path, KEY_READ, &key) != ERROR_SUCCESS) return "<no key>";
        std::string data;
        std::uint32_t type = 0;
        const long r = RegQueryValueEx(key, name, &type, &data);
        RegCloseKey(key);
        return r == ERROR_SUCCESS ? data : "<no value>";
    }

    static void Set(HKEY root, const std::string& path, const std::string& name, const std::string& value) {
        HKEY key = 0;
        ASSERT_EQ(RegCreateKeyEx(root, path, KEY_ALL_ACCESS, &key), ERROR_SUCCESS);
        ASSERT_EQ(RegSetValueEx(key, name, REG_SZ, value), ERROR_SUCCESS);
        RegCloseKey(key);
    }

    TempDir folder;
};

// UTF-8 texts (Korean included) and DWORDs come back as stored; enumeration counts a
// string's terminating zero and says when a buffer is too small.
TEST_F(Win32RegistryTest, ValuesRoundTripAndEnumerate) {
    HKEY key = 0;
    ASSERT_EQ(RegCreateKeyEx(HKEY_CURRENT_USER, "Software\\Quorvel\\Round", KEY_ALL_ACCESS, &key),
              ERROR_SUCCESS);
    const std::string dword("\x2a\x00\x00\x01", 4);
    ASSERT_EQ(RegSetValueEx(key, "Text", REG_SZ, "포트 COM3"), ERROR_SUCCESS);
    ASSERT_EQ(RegSetValueEx(key, "Number", REG_DWORD, dword), ERROR_SUCCESS);
    EXPECT_EQ(RegSetValueEx(key, "Bad", REG_DWORD, "12"), ERROR_INVALID_PARAMETER);
    std::string data;
    std::uint32_t type = 0;
    ASSERT_EQ(RegQueryValueEx(key, "Text", &type, &data), ERROR_SUCCESS);
    EXPECT_EQ(type, std::uint32_t(REG_SZ));
    EXPECT_EQ(data, "포트 COM3");
    ASSERT_EQ(RegQueryValueEx(key, "Number", &type, &data), ERROR_SUCCESS);
    EXPECT_EQ(type, std::uint32_t(REG_DWORD));
    EXPECT_EQ(data, dword);
    EXPECT_EQ(RegQueryValueEx(key, "Missing", &type, &data), ERROR_FILE_NOT_FOUND);

    // In the order the registry keeps them, which is its own.
    std::map<std::string, std::uint32_t> sizes;
    char name[64];
    std::uint8_t bytes[64];
    for (std::uint32_t i = 0;; ++i) {
        std::uint32_t nameSize = sizeof name, dataSize = sizeof bytes;
        const long r = RegEnumValue(key, i, name, &nameSize, &type, bytes, &dataSize);
        if (r == ERROR_NO_MORE_ITEMS) break;
        ASSERT_EQ(r, ERROR_SUCCESS);
        sizes[std::string(name, nameSize)] = dataSize;
    }
    EXPECT_EQ(sizes,
              (std::map<std::string, std::uint32_t>{{"Number", 4}, {"Text", std::strlen("포트 COM3") + 1}}));
    std::uint32_t nameSize = sizeof name, dataSize = 2;
    EXPECT_EQ(RegEnumValue(key, 0, name, &nameSize, &type, bytes, &dataSize), ERROR_MORE_DATA);
    RegCloseKey(key);
    EXPECT_EQ(RegCloseKey(key), ERROR_INVALID_HANDLE);
}

// An operator who is not an administrator: the machine's key is read, and written as this
// user's copy, which starts with the machine's values and wins from then on.
TEST_F(Win32RegistryTest, MachineKeyThisUserCannotWriteIsKeptForTheUser) {
    const std::string path = "Software\\Quorvel\\ComPort";
    Set(HKEY_LOCAL_MACHINE, path, "Port", "COM3");
    Set(HKEY_LOCAL_MACHINE, path, "BaudRate", "9600");
    SetMachineKeysReadOnly(true);
    EXPECT_EQ(Query(HKEY_LOCAL_MACHINE, path, "Port"), "COM3");
    EXPECT_EQ(Query(HKEY_CURRENT_USER, path, "Port"), "<no key>") << "nothing copied by a read";
    Set(HKEY_LOCAL_MACHINE, path, "Port", "COM7");
    EXPECT_EQ(Query(HKEY_LOCAL_MACHINE, path, "Port"), "COM7");
    EXPECT_EQ(Query(HKEY_LOCAL_MACHINE, path, "BaudRate"), "9600") << "the machine's other values came along";
    EXPECT_EQ(Query(HKEY_CURRENT_USER, path, "Port"), "COM7");
    // The user's copy wins even where the machine could be written again.
    SetMachineKeysReadOnly(false);
    EXPECT_EQ(Query(HKEY_LOCAL_MACHINE, path, "Port"), "COM7");
    // A key the machine does not have is made for the user alone.
    SetMachineKeysReadOnly(true);
    Set(HKEY_LOCAL_MACHINE, "Software\\Quorvel\\New", "A", "1");
    EXPECT_EQ(Query(HKEY_CURRENT_USER, "Software\\Quorvel\\New", "A"), "1");
    HKEY key = 0;
    EXPECT_EQ(RegOpenKeyEx(HKEY_LOCAL_MACHINE, "Software\\Quorvel\\Absent", KEY_WRITE, &key),
              ERROR_FILE_NOT_FOUND);
}

TEST_F(Win32RegistryTest, SerialPortKeyIsReadOnly) {
    HKEY key = 0;
    EXPECT_EQ(RegCreateKeyEx(HKEY_LOCAL_MACHINE, "HARDWARE\\DEVICEMAP\\SERIALCOMM", KEY_WRITE, &key),
              ERROR_ACCESS_DENIED);
    ASSERT_EQ(RegOpenKeyEx(HKEY_LOCAL_MACHINE, "HARDWARE\\DEVICEMAP\\SERIALCOMM", KEY_READ, &key),
              ERROR_SUCCESS);
    EXPECT_EQ(RegSetValueEx(key, "X", REG_SZ, "COM9"), ERROR_ACCESS_DENIED);
    RegCloseKey(key);
}

// The port's settings, stored and restored through the real registry.
TEST_F(Win32RegistryTest, PortSettingsRoundTrip) {
    TComPort written, read;
    written.SetPort("COM12");
    written.SetBaudRate(br57600);
    written.SetDataBits(dbSeven);
    written.SaveSettings(ssRegistry, "HKEY_LOCAL_MACHINE\\Software\\Quorvel");
    read.RestoreSettings(ssRegistry, "HKEY_LOCAL_MACHINE\\Software\\Quorvel");
    EXPECT_EQ(read.Port(), "COM12");
    EXPECT_EQ(read.BaudRate(), br57600);
    EXPECT_EQ(read.DataBits(), dbSeven);
    const std::string key = "Software\\Quorvel" + (written.Name().empty() ? "" : "\\" + written.Name());
    EXPECT_EQ(Query(HKEY_LOCAL_MACHINE, key, "BaudRate"), "57600");
}

} // namespace
