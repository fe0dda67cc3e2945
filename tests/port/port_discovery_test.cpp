/*
 * Checks how installed ports are listed from a sysfs tree. Each test builds fake tty entries in a
 * scratch folder, points the sysfs root and the registry folder into it, and calls
 * ListInstalledPorts. The call either replaces the given list with sorted device paths or raises
 * EComPort and leaves the list as it was.
 */
#include <gtest/gtest.h>

#include "platform/EComPort.h"
#include "platform/Registry.h"
#include "port/PortDiscovery.h"
#include "support/FakeSysfs.h"
#include "support/ScratchFolder.h"

using namespace cport;
using cport::test::AddFakeTty;
using cport::test::ScratchFolder;

namespace {

class PortDiscoveryTest : public ::testing::Test {
protected:
    void SetUp() override {
        SetSysfsRoot(dir / "sys");
        SetRegistryFolder(dir / "config");
    }
    void TearDown() override {
        // Runs before dir is destroyed, so the settings no longer point into the scratch folder
        // when it goes.
        SetSysfsRoot("");
        SetRegistryFolder("");
    }
    ScratchFolder dir;
};

} // namespace

TEST_F(PortDiscoveryTest, RealPortsSortedWithoutRegardToCase) {
    for (const char* name : {"COM3", "COM10", "COM1", "com2", "ttyUSB0", "ttyACM0"})
        AddFakeTty(dir, "sys", {name});
    // The type file decides here: "4" is listed, while "0" and unreadable text are left out.
    AddFakeTty(dir, "sys", {"ttyS0", true, "4\n"});
    AddFakeTty(dir, "sys", {"ttyS1", true, "0\n"});        // placeholder without hardware
    AddFakeTty(dir, "sys", {"tty0", false});               // no device link
    AddFakeTty(dir, "sys", {"ptmx", true, nullptr, true}); // virtual
    AddFakeTty(dir, "sys", {"ttyS2", true, "garbage"});    // type not understood: not trusted
    AddFakeTty(dir, "sys", {"usb!ttyX0"});                 // "/" in a device name

    std::vector<std::string> list{"stale"};
    ListInstalledPorts(list);
    // Names are compared character by character, not by number, so COM10 comes before com2. Case
    // is ignored, which puts com2 between COM10 and COM3.
    EXPECT_EQ(list,
              (std::vector<std::string>{"/dev/COM1", "/dev/COM10", "/dev/com2", "/dev/COM3", "/dev/ttyACM0",
                                        "/dev/ttyS0", "/dev/ttyUSB0", "/dev/usb/ttyX0"}));
}

TEST_F(PortDiscoveryTest, NoPortsEmptiesTheList) {
    AddFakeTty(dir, "sys", {"tty1", false});
    std::vector<std::string> list{"stale"};
    ListInstalledPorts(list);
    EXPECT_TRUE(list.empty());
}

TEST_F(PortDiscoveryTest, UnreadableTreesRaiseRegistryErrorAndKeepTheList) {
    struct Case {
        const char* what;
        std::function<void()> prepare;
        int code;
    } cases[] = {
        {"no class/tty", [] {}, ERROR_FILE_NOT_FOUND},
        {"class/tty is a file", [&] { dir.Write("sys/class/tty", ""); }, ERROR_FILE_NOT_FOUND},
        // "/dev/" and 251 characters leave no room for the terminating zero in 256 bytes.
        {"device path too long", [&] { AddFakeTty(dir, "sys", {std::string(251, 'p')}); }, ERROR_MORE_DATA},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case starts without a tree. Otherwise entries of an earlier case could change the
        // error that the next one expects.
        std::filesystem::remove_all(dir / "sys");
        c.prepare();
        std::vector<std::string> list{"kept"};
        try {
            ListInstalledPorts(list);
            ADD_FAILURE() << "no failure";
        } catch (const EComPort& e) {
            EXPECT_EQ(e.ComErrorCode(), CError_RegError);
            EXPECT_EQ(e.WinErrorCode(), c.code);
            EXPECT_EQ(std::string(e.what()),
                      "Registry error (win error code: " + std::to_string(c.code) + ")");
        }
        // The list must survive the failure, so it may not be cleared before the tree has been
        // read.
        EXPECT_EQ(list, std::vector<std::string>{"kept"});
    }
}
