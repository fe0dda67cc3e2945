/*
 * Drives the combo box that edits one setting of a serial port, against a made-up list of ports
 * and a scratch settings folder. A box is given a property, which fills its list, and a port,
 * whose current value it then shows. A pick by key changes a pending value inside the box, and
 * ApplyToPort or auto-apply carries that to the port. The tests follow a value along this path,
 * and also cover unknown port names and a port destroyed while boxes are bound to it.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QKeyEvent>

#include "controls/ComComboBox.h"
#include "platform/Registry.h"
#include "port/ComPort.h"
#include "support/FakeSysfs.h"
#include "support/ScratchFolder.h"

using namespace cport;
using cport::test::AddFakeTty;
using cport::test::ScratchFolder;

namespace {

// Points the port list and the settings at a scratch folder, so the expected items do not depend
// on the machine's own serial ports.
class ComComboBoxTest : public ::testing::Test {
protected:
    void SetUp() override {
        SetSysfsRoot(dir / "sys");
        SetRegistryFolder(dir / "config");
        // Added out of order on purpose of the check below: the box has to list them as ttyACM1,
        // ttyS0, ttyUSB0.
        for (const char* name : {"ttyUSB0", "ttyS0", "ttyACM1"})
            AddFakeTty(dir, "sys", {name});
    }
    void TearDown() override {
        // Both roots are set through free functions and not held by the fixture, so they are set
        // again here, while the folder still exists.
        SetSysfsRoot("");
        SetRegistryFolder("");
    }

    static std::vector<std::string> Items(const TComComboBox& box) {
        std::vector<std::string> items;
        for (int i = 0; i < box.count(); ++i)
            items.push_back(box.itemText(i).toStdString());
        return items;
    }
    // What a user does: the arrow keys on the closed list pick the neighbouring item.
    static void PressDown(TComComboBox& box) {
        QKeyEvent press(QEvent::KeyPress, Qt::Key_Down, Qt::NoModifier);
        // sendEvent returns after the box has handled the key, so callers can check the result on
        // the next line.
        QApplication::sendEvent(&box, &press);
    }

    ScratchFolder dir;
};

} // namespace

TEST_F(ComComboBoxTest, ItemsForEachProperty) {
    struct {
        TComProperty property;
        std::vector<std::string> items;
    } cases[] = {
        {cpNone, {}},
        {cpPort, {"/dev/ttyACM1", "/dev/ttyS0", "/dev/ttyUSB0"}},
        {cpBaudRate,
         {"Custom", "110", "300", "600", "1200", "2400", "4800", "9600", "14400", "19200", "38400", "56000",
          "57600", "115200", "128000", "256000"}},
        {cpDataBits, {"5", "6", "7", "8"}},
        {cpStopBits, {"1", "1.5", "2"}},
        {cpParity, {"None", "Odd", "Even", "Mark", "Space"}},
        {cpFlowControl, {"Hardware", "Software", "None", "Custom"}},
    };
    // One box goes through all the cases, so each SetComProperty also has to clear the items of
    // the property before it.
    TComComboBox box;
    EXPECT_FALSE(box.isEditable());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.property);
        box.SetComProperty(c.property);
        EXPECT_EQ(box.ComProperty(), c.property);
        EXPECT_EQ(Items(box), c.items);
        // With no port bound the first item is selected; an empty list has no selection, index -1.
        EXPECT_EQ(box.ItemIndex(), c.items.empty() ? -1 : 0);
        EXPECT_EQ(box.Text(), c.items.empty() ? "" : c.items.front());
    }
}

TEST_F(ComComboBoxTest, BindingShowsThePortValueAndMakesItPending) {
    TComPort port;
    port.SetBaudRate(br57600);
    port.FlowControl().SetControlRTS(rtsToggle); // no preset matches: "Custom"
    TComComboBox baud, flow, none;
    baud.SetComProperty(cpBaudRate);
    flow.SetComProperty(cpFlowControl);
    baud.SetComPort(&port);
    flow.SetComPort(&port);
    none.SetComPort(&port);
    EXPECT_EQ(baud.Text(), "57600");
    EXPECT_EQ(baud.Select().PendingBaudRate(), br57600);
    EXPECT_EQ(flow.Text(), "Custom");
    EXPECT_EQ(flow.Select().PendingFlowControl(), fcCustom);
    EXPECT_EQ(none.ItemIndex(), -1);

    // Setting the property with a port bound selects the port's value.
    port.SetDataBits(dbSix);
    // The box showed a baud rate until now. The new list must select the port's six data bits, not
    // its first item "5".
    baud.SetComProperty(cpDataBits);
    EXPECT_EQ(baud.Text(), "6");
    baud.SetComProperty(cpNone);
    EXPECT_EQ(baud.count(), 0);
    baud.ShowPortValue();
    EXPECT_EQ(baud.ItemIndex(), -1);
}

TEST_F(ComComboBoxTest, PicksChangeOnlyThePendingValueUntilApplied) {
    TComPort port;
    TComComboBox box;
    box.SetComProperty(cpParity);
    box.SetComPort(&port);
    int changes = 0;
    box.OnChange = [&](TComponent* sender) {
        EXPECT_EQ(sender, &box);
        ++changes;
    };

    // The port's parity is None, item 0, so one step down gives Odd.
    PressDown(box);
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(box.Text(), "Odd");
    EXPECT_EQ(box.Select().PendingParity(), prOdd);
    EXPECT_EQ(port.Parity().Bits(), prNone);
    box.ApplyToPort();
    EXPECT_EQ(port.Parity().Bits(), prOdd);

    // From code, neither the index nor the text moves the pending value.
    box.SetItemIndex(4);
    // The text is matched without regard to case, and one that is not in the list, like "Custom"
    // for parity, leaves the selection alone.
    box.SetText("even");
    EXPECT_EQ(box.Text(), "Even");
    box.SetText("Custom");
    EXPECT_EQ(box.Text(), "Even");
    EXPECT_EQ(box.Select().PendingParity(), prOdd);
    EXPECT_EQ(changes, 1);

    box.SetAutoApply(true);
    // The key starts from the item shown, Even, and reaches Mark. Starting from the pending Odd
    // would have given Even.
    PressDown(box);
    EXPECT_EQ(port.Parity().Bits(), prMark);
}

TEST_F(ComComboBoxTest, PortNameMissingFromTheListIsShownAndKept) {
    TComPort port;
    port.SetPort("/dev/pts/7");
    TComComboBox box;
    box.SetComProperty(cpPort);
    box.SetComPort(&port);
    // The unknown name is appended after the detected ports, not sorted in among them.
    EXPECT_EQ(Items(box),
              (std::vector<std::string>{"/dev/ttyACM1", "/dev/ttyS0", "/dev/ttyUSB0", "/dev/pts/7"}));
    EXPECT_EQ(box.Text(), "/dev/pts/7");
    box.ApplyToPort();
    EXPECT_EQ(port.Port(), "/dev/pts/7");

    // A port without a name gets none added, and nothing picked writes no empty name.
    TComPort unnamed;
    unnamed.SetPort("");
    TComComboBox other;
    other.SetComProperty(cpPort);
    other.SetComPort(&unnamed);
    EXPECT_EQ(other.ItemIndex(), -1);
    EXPECT_EQ(other.count(), 3);
    other.ApplyToPort();
    EXPECT_EQ(unnamed.Port(), "");
    // From no selection, the first step down lands on item 0, and from then on there is a name to
    // apply.
    PressDown(other);
    other.ApplyToPort();
    EXPECT_EQ(unnamed.Port(), "/dev/ttyACM1");
}

TEST_F(ComComboBoxTest, DestroyingTheBoundPortUnbindsEveryBox) {
    // Held by pointer so that the port can be destroyed while the boxes still live.
    auto port = std::make_unique<TComPort>();
    port->SetStopBits(sbTwoStopBits);
    port->SetBaudRate(br115200);
    TComComboBox stop, baud, empty;
    stop.SetComProperty(cpStopBits);
    baud.SetComProperty(cpBaudRate);
    for (TComComboBox* box : {&stop, &baud, &empty})
        box->SetComPort(port.get());
    EXPECT_EQ(stop.Text(), "2");
    port.reset();
    for (TComComboBox* box : {&stop, &baud, &empty})
        EXPECT_EQ(box->ComPort(), nullptr);
    // An unbound box falls back to the first item of its list: "2" becomes "1", and "115200"
    // becomes "Custom".
    EXPECT_EQ(stop.Text(), "1");
    EXPECT_EQ(baud.Text(), "Custom");
    EXPECT_EQ(empty.ItemIndex(), -1);
    stop.ApplyToPort(); // no port: nothing to do
}
