/*
 * Checks how a port combo box labels serial ports and which path it writes to the port. A fake
 * sysfs tree says which ttys exist, and links under a fake dev folder give them stable names. A
 * test shows the port's value in a box, applies it, and compares the stored path, in one case
 * after the adapter has moved to another node. Label and path differ: the label carries the
 * current kernel name, the path does not.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QKeyEvent>
#include <algorithm>
#include <filesystem>

#include "controls/ComComboBox.h"
#include "platform/Registry.h"
#include "platform/SysfsSerialPorts.h"
#include "port/ComPort.h"
#include "support/FakeSysfs.h"
#include "support/ScratchFolder.h"

// The port list shows udev's stable names with the kernel name beside them, and stores the stable path, so
// that an adapter that comes back under another number is still the chosen port.
using namespace cport;
using cport::test::AddFakeStableName;
using cport::test::AddFakeTty;
using cport::test::ScratchFolder;

namespace {

const std::string kFtdi = "usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0";
const std::string kAcmPath = "pci-0000:00:14.0-usb-0:2:1.0";

class StablePortNames : public ::testing::Test {
protected:
    void SetUp() override {
        SetSysfsRoot(dir / "sys");
        SetRegistryFolder(dir / "config");
        for (const char* name : {"ttyUSB0", "ttyS0", "ttyACM1"})
            AddFakeTty(dir, "sys", {name});
        AddFakeStableName(dir, "dev", "by-id", kFtdi, "ttyUSB0");
        // ttyUSB0 has names of both kinds, ttyACM1 has one by path and ttyS0 has none, which
        // covers the order of preference: by-id, then by-path, then the kernel name.
        AddFakeStableName(dir, "dev", "by-path", "pci-0000:00:14.0-usb-0:1:1.0-port0", "ttyUSB0");
        AddFakeStableName(dir, "dev", "by-path", kAcmPath, "ttyACM1");
        AddFakeStableName(dir, "dev", "by-id", "usb-Other_Adapter-if00-port0", "ttyUSB9"); // not in sysfs
    }
    void TearDown() override {
        SetSysfsRoot("");
        SetRegistryFolder("");
    }
    static std::vector<std::string> Items(const TComComboBox& box) {
        std::vector<std::string> items;
        for (int i = 0; i < box.count(); ++i)
            items.push_back(box.itemText(i).toStdString());
        // Sorted here and in the expected list, so the comparison is about which entries exist and
        // not about their order.
        std::sort(items.begin(), items.end());
        return items;
    }
    void Pick(TComComboBox& box, const std::string& item) {
        const int index = box.findText(QString::fromStdString(item));
        ASSERT_GE(index, 0) << item;
        // setCurrentIndex does not emit activated, which Qt keeps for choices made by the user, so
        // the signal has to follow by hand.
        box.setCurrentIndex(index);
        emit box.activated(index); // what a click in the open list sends
    }
    // The adapter unplugged and back under the next number.
    void ComesBackAs(const std::string& node) {
        // The by-path link of ttyUSB0 stays behind, naming a node that sysfs no longer has, while
        // the by-id name leads to the new node.
        std::filesystem::remove_all(dir / "sys/class/tty/ttyUSB0");
        AddFakeTty(dir, "sys", {node});
        AddFakeStableName(dir, "dev", "by-id", kFtdi, node);
    }

    ScratchFolder dir;
};

} // namespace

TEST_F(StablePortNames, ListedByIdElseByPathWithTheKernelName) {
    TComComboBox box;
    box.SetComProperty(cpPort);
    std::vector<std::string> expected{"/dev/ttyS0", kFtdi + " (ttyUSB0)", kAcmPath + " (ttyACM1)"};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(Items(box), expected);
}

TEST_F(StablePortNames, PickStoresTheStablePathWhichFollowsTheAdapter) {
    TComPort port;
    port.SetPort("/dev/ttyS0");
    TComComboBox box;
    box.SetComProperty(cpPort);
    box.SetComPort(&port);
    Pick(box, kFtdi + " (ttyUSB0)");
    box.ApplyToPort();
    EXPECT_EQ(port.Port(), dir / ("dev/serial/by-id/" + kFtdi));

    ComesBackAs("ttyUSB1");
    TComComboBox again;
    again.SetComProperty(cpPort);
    again.SetComPort(&port);
    // The stored path is unchanged, but its link now leads to ttyUSB1, so the name in brackets
    // follows.
    EXPECT_EQ(again.Text(), kFtdi + " (ttyUSB1)");
    again.ApplyToPort();
    EXPECT_EQ(port.Port(), dir / ("dev/serial/by-id/" + kFtdi));
}

TEST_F(StablePortNames, AKernelNameStoredBeforeIsShownAndKeptAsTheStableName) {
    TComPort port;
    port.SetPort(dir / "dev/ttyUSB0");
    TComComboBox box;
    box.SetComProperty(cpPort);
    box.SetComPort(&port);
    EXPECT_EQ(box.Text(), kFtdi + " (ttyUSB0)");
    // Still three entries: the stored kernel name was matched to the adapter's stable entry and
    // not added as a fourth.
    EXPECT_EQ(box.count(), 3);
    box.ApplyToPort();
    // Applying without a pick still rewrites the port, from the kernel name to the stable path.
    EXPECT_EQ(port.Port(), dir / ("dev/serial/by-id/" + kFtdi));
}

TEST(PortLabel, OtherPathsAsTheyAre) {
    EXPECT_EQ(PortLabel("/dev/ttyS0"), "/dev/ttyS0");
    // A by-id path with no link behind it gets no shortened label and comes back whole.
    EXPECT_EQ(PortLabel("/dev/serial/by-id/usb-gone-if00-port0"), "/dev/serial/by-id/usb-gone-if00-port0");
}
