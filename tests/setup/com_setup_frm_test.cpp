/*
 * Drives the modal port setup dialog with Qt events and checks what it leaves in a TComPort. The
 * fixture points the device list and the registry at a scratch folder with two made-up ttys.
 * Typically a test prepares a port, hands RunDialog an action that plays the user while
 * RunSetupDialog blocks, and then reads the port's properties; where device calls matter, a
 * FakeLine counts them. Choices stay in the dialog's boxes until OK applies them as one batch, and
 * the tests also cover cancelling, failing and naming an unlisted port.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QGroupBox>
#include <QInputDialog>
#include <QKeyEvent>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>

#include "controls/ComComboBox.h"
#include "device/FakeSerialDevice.h"
#include "platform/EComPort.h"
#include "platform/Registry.h"
#include "port/ComPort.h"
#include "setup/ComSetupFrm.h"
#include "support/FakeSysfs.h"
#include "support/PtyPair.h"
#include "support/ScratchFolder.h"

using namespace cport;
using cport::test::AddFakeTty;
using cport::test::ScratchFolder;

namespace {

class SetupDialogTest : public ::testing::Test {
protected:
    void SetUp() override {
        SetSysfsRoot(dir / "sys");
        SetRegistryFolder(dir / "config");
        // The names are added in the opposite order to the one the dialog shows: /dev/ttyS0 comes
        // first in the list and /dev/ttyUSB0 second. Tests that press Up or Down in the port box
        // depend on that order.
        for (const char* name : {"ttyUSB0", "ttyS0"})
            AddFakeTty(dir, "sys", {name});
    }
    void TearDown() override {
        // Both settings live outside the fixture object, so they are taken off the scratch folder
        // before dir is destroyed.
        SetSysfsRoot("");
        SetRegistryFolder("");
    }

    // Runs the port's dialog; `user` acts on the dialog once it is shown modally.
    void RunDialog(TCustomComPort& port, std::function<void(TComSetupFrm&)> user) {
        bool acted = false;
        // Queued before the dialog exists, the action fires inside the modal event loop that
        // RunSetupDialog starts. Capturing locals by reference works because that call does not
        // return until the dialog has ended.
        QTimer::singleShot(0, [&] {
            auto* form = qobject_cast<TComSetupFrm*>(QApplication::activeModalWidget());
            ASSERT_NE(form, nullptr);
            ASSERT_TRUE(form->isVisible());
            acted = true;
            user(*form);
        });
        port.RunSetupDialog();
        // Fails the test when the dialog never came up, since the user's checks would then have
        // been skipped silently. An exception from RunSetupDialog passes this line by.
        EXPECT_TRUE(acted);
    }
    // sendEvent delivers at once and needs no keyboard focus. A key the target does not accept
    // goes on to its parent widgets, which is how Return sent to a combo box reaches the dialog's
    // default button.
    static void Key(QWidget* target, int key) {
        QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
        QApplication::sendEvent(target, &press);
        QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier);
        QApplication::sendEvent(target, &release);
    }

    ScratchFolder dir;
};

} // namespace

TEST_F(SetupDialogTest, LayoutAsDesigned) {
    TComSetupFrm form;
    EXPECT_EQ(form.windowTitle(), "Setup");
    EXPECT_EQ(form.size(), QSize(231, 216));
    EXPECT_EQ(form.GroupBox1->title(), " Settings ");
    EXPECT_EQ(form.GroupBox1->geometry(), QRect(8, 8, 217, 169));
    QLabel* labels[] = {form.Label1, form.Label2, form.Label3, form.Label4, form.Label5, form.Label6};
    const char* texts[] = {"Port", "Baud rate", "Data bits", "Stop bits", "Parity", "Flow control"};
    TComComboBox* combos[] = {form.Combo1, form.Combo2, form.Combo3, form.Combo4, form.Combo5, form.Combo6};
    const TComProperty properties[] = {cpPort, cpBaudRate, cpDataBits, cpStopBits, cpParity, cpFlowControl};
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(labels[i]->text(), texts[i]);
        EXPECT_EQ(labels[i]->parentWidget(), form.GroupBox1);
        EXPECT_EQ(combos[i]->ComProperty(), properties[i]);
        // Rows are 24 apart: Combo1 starts at y 16 and Combo6 at 16 + 24 * 5 = 136, ending at 157
        // within the group box's height of 169.
        EXPECT_EQ(combos[i]->geometry(), QRect(80, 16 + 24 * i, 129, 21));
        EXPECT_EQ(combos[i]->ItemIndex(), 0);
        // With AutoApply on, a pick could reach the port before OK.
        EXPECT_FALSE(combos[i]->AutoApply());
        EXPECT_EQ(combos[i]->ComPort(), nullptr);
    }
    EXPECT_EQ(form.Combo1->Text(), "/dev/ttyS0");
    EXPECT_EQ(form.Combo2->Text(), "Custom");
    EXPECT_EQ(form.Combo6->Text(), "Hardware");
    EXPECT_EQ(form.Button1->text(), "OK");
    EXPECT_TRUE(form.Button1->isDefault());
    // OK ends at 70 + 75 = 145 and Cancel starts at 150. Cancel's right edge, 225, is also that of
    // the group box, 8 + 217.
    EXPECT_EQ(form.Button1->geometry(), QRect(70, 184, 75, 25));
    EXPECT_EQ(form.Button2->text(), "Cancel");
    EXPECT_FALSE(form.Button2->isDefault());
    EXPECT_EQ(form.Button2->geometry(), QRect(150, 184, 75, 25));
}

TEST_F(SetupDialogTest, TranslationLeavesTheListsAlone) {
    // The brackets mark text that went through the translator, so an item without them shows that
    // it was not passed.
    TComSetupFrm form(nullptr, [](const char* domain, const std::string& text) {
        EXPECT_STREQ(domain, "cport");
        return "<" + text + ">";
    });
    EXPECT_EQ(form.windowTitle(), "<Setup>");
    EXPECT_EQ(form.GroupBox1->title(), "< Settings >");
    EXPECT_EQ(form.Label6->text(), "<Flow control>");
    EXPECT_EQ(form.Button2->text(), "<Cancel>");
    EXPECT_EQ(form.Combo2->itemText(0), "Custom");
    EXPECT_EQ(form.Combo6->itemText(3), "Custom");
}

TEST_F(SetupDialogTest, OkAppliesAllSixInOneBatch) {
    auto line = std::make_shared<FakeLine>();
    TComPort port;
    port.SetDeviceFactory(line->Factory());
    port.SetEvents({});
    port.SetPort("/dev/ttyS0");
    port.SetConnected(true);
    // Drops the calls that connecting made, so the counts below belong to the dialog alone.
    line->ClearCalls();

    RunDialog(port, [&](TComSetupFrm& form) {
        EXPECT_EQ(form.Combo1->Text(), "/dev/ttyS0");
        EXPECT_EQ(form.Combo2->Text(), "9600");
        EXPECT_EQ(form.Combo6->Text(), "None");
        // Up picks the item above: 9600 becomes 4800, eight data bits become seven, and flow
        // control goes from None to Software. Parity stays None, having no item above it. Stop
        // bits go Down instead, from 1 to 1.5.
        for (TComComboBox* box : {form.Combo2, form.Combo3, form.Combo5, form.Combo6})
            Key(box, Qt::Key_Up);
        Key(form.Combo4, Qt::Key_Down);
        // Nothing reaches the port before OK.
        EXPECT_EQ(port.BaudRate(), br9600);
        EXPECT_EQ(line->CallCount("SetState"), 0);
        Key(form.Combo6, Qt::Key_Return); // Enter presses the default button
    });
    EXPECT_EQ(port.Port(), "/dev/ttyS0");
    EXPECT_EQ(port.BaudRate(), br4800);
    EXPECT_EQ(port.DataBits(), dbSeven);
    EXPECT_EQ(port.StopBits(), sbOne5StopBits);
    EXPECT_EQ(port.Parity().Bits(), prNone);
    EXPECT_EQ(port.FlowControl().FlowControl(), fcSoftware);
    // Four settings changed, yet the device is configured once. The port name was applied
    // unchanged, so the line is not opened again.
    EXPECT_EQ(line->CallCount("SetState"), 1);
    EXPECT_EQ(line->CallCount("Open"), 0);
    port.SetConnected(false);
}

TEST_F(SetupDialogTest, EveryWayButOkWritesNothing) {
    const std::pair<const char*, std::function<void(TComSetupFrm&)>> ways[] = {
        {"Cancel", [](TComSetupFrm& f) { f.Button2->click(); }},
        {"title bar", [](TComSetupFrm& f) { f.close(); }},
        {"Escape, then Cancel",
         [](TComSetupFrm& f) {
             // QDialog normally closes on Escape. This form must stay open whether the key comes
             // to it directly or through a combo box, so Cancel is still needed to end it.
             Key(&f, Qt::Key_Escape);
             Key(f.Combo1, Qt::Key_Escape);
             EXPECT_TRUE(f.isVisible());
             f.Button2->click();
         }},
    };
    for (const auto& [what, close] : ways) {
        SCOPED_TRACE(what);
        TComPort port;
        port.SetPort("/dev/ttyUSB0");
        RunDialog(port, [&](TComSetupFrm& form) {
            // Starting from /dev/ttyUSB0 leaves an item above it, so Up really changes the port
            // box and a write by mistake would show in the name.
            for (TComComboBox* box : {form.Combo1, form.Combo2, form.Combo3, form.Combo5, form.Combo6})
                Key(box, Qt::Key_Up);
            Key(form.Combo4, Qt::Key_Down);
            close(form);
        });
        EXPECT_EQ(port.Port(), "/dev/ttyUSB0");
        // Only the name was set on this port, so these are the values a new TComPort starts with.
        EXPECT_EQ(port.BaudRate(), br9600);
        EXPECT_EQ(port.DataBits(), dbEight);
        EXPECT_EQ(port.StopBits(), sbOneStopBit);
        EXPECT_EQ(port.Parity().Bits(), prNone);
        EXPECT_EQ(port.FlowControl().FlowControl(), fcNone);
    }
}

TEST_F(SetupDialogTest, CustomValuesSurviveOk) {
    TComPort port;
    port.SetPort("/dev/pts/4"); // not an installed port
    port.SetBaudRate(brCustom);
    port.SetCustomBaudRate(250000);
    // RTS toggling together with incoming XON/XOFF matches none of the named flow control items,
    // so the box shows Custom.
    port.FlowControl().SetControlRTS(rtsToggle);
    port.FlowControl().SetXonXoffIn(true);
    RunDialog(port, [&](TComSetupFrm& form) {
        EXPECT_EQ(form.Combo1->Text(), "/dev/pts/4");
        EXPECT_EQ(form.Combo2->Text(), "Custom");
        EXPECT_EQ(form.Combo6->Text(), "Custom");
        Key(form.Combo3, Qt::Key_Up); // only the data bits change
        form.Button1->click();
    });
    EXPECT_EQ(port.Port(), "/dev/pts/4");
    EXPECT_EQ(port.DataBits(), dbSeven);
    // Applying the item Custom must leave the numbers behind it alone: the rate stays 250000 and
    // the RTS mode stays toggle.
    EXPECT_EQ(port.BaudRate(), brCustom);
    EXPECT_EQ(port.CustomBaudRate(), 250000);
    EXPECT_EQ(port.FlowControl().ControlRTS(), rtsToggle);
    EXPECT_TRUE(port.FlowControl().XonXoffIn());
}

TEST_F(SetupDialogTest, MachineWithoutPortsKeepsThePortName) {
    std::filesystem::remove_all(dir / "sys");
    // Puts the folder back with an entry that the list leaves out. A folder without ports is no
    // error, whereas a missing folder is one, as the next test shows.
    AddFakeTty(dir, "sys", {"tty0", false});
    TComPort port;
    port.SetPort("COM1");
    RunDialog(port, [&](TComSetupFrm& form) {
        // The single item is the port's own name, which lets OK write back COM1 and not an empty
        // choice.
        EXPECT_EQ(form.Combo1->count(), 1);
        form.Button1->click();
    });
    EXPECT_EQ(port.Port(), "COM1");
}

TEST_F(SetupDialogTest, UnlistablePortsFailBeforeAnythingIsShown) {
    std::filesystem::remove_all(dir / "sys");
    TComPort port;
    port.SetPort("/dev/ttyS0");
    try {
        // Called directly because RunDialog's action needs a modal dialog to run in, and none may
        // appear here.
        port.RunSetupDialog();
        ADD_FAILURE() << "no failure";
    } catch (const EComPort& e) {
        EXPECT_EQ(e.ComErrorCode(), CError_RegError);
    }
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    EXPECT_EQ(port.Port(), "/dev/ttyS0");
}

TEST_F(SetupDialogTest, FailedApplyClosesTheBatchAndPassesOn) {
    auto line = std::make_shared<FakeLine>();
    TComPort port;
    port.SetDeviceFactory(line->Factory());
    port.SetEvents({});
    port.SetPort("/dev/ttyS0");
    port.SetConnected(true);
    // Set after connecting, so the first open succeeds and the one under the new name fails.
    line->Fail("Open", 2); // the new name cannot be opened
    try {
        RunDialog(port, [&](TComSetupFrm& form) {
            // Down moves from /dev/ttyS0 to /dev/ttyUSB0. Applying a new name to a connected port
            // makes it open the line again.
            Key(form.Combo1, Qt::Key_Down);
            form.Button1->click();
        });
        ADD_FAILURE() << "no failure";
    } catch (const EComPort& e) {
        EXPECT_EQ(e.ComErrorCode(), CError_OpenFailed);
    }
    // The new name is kept although it could not be opened, and the port is left disconnected.
    EXPECT_EQ(port.Port(), "/dev/ttyUSB0");
    EXPECT_FALSE(port.Connected());
    // The batch is closed: a change on a reopened port reaches the device at once.
    line->Fail("Open", 0);
    port.SetConnected(true);
    line->ClearCalls();
    port.SetDataBits(dbSix);
    EXPECT_EQ(line->CallCount("SetState"), 1);
    port.SetConnected(false);
}

// A port the list does not show is named beside it: checked, then one more item of the drop-down
// list, chosen as a pick would choose it, and applied by OK. What is no serial device is refused with
// why, and the list stays as it was.
TEST_F(SetupDialogTest, AnotherPortIsNamedBesideTheList) {
    // A pseudo-terminal passes the check for a serial device, yet the made-up sysfs does not list
    // it.
    cport::test::PtyPair pty;
    // /dev/null exists but is no terminal. The bare name shows that /dev/ is put in front before
    // the check, as its refusal names /dev/cport-no-such-tty.
    const struct {
        std::string typed;
        std::string refusal; // empty: taken
    } cases[] = {
        {"/dev/null", "/dev/null is not a serial device."},
        {"cport-no-such-tty", "/dev/cport-no-such-tty is not there."},
        {pty.Path(), ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed);
        TComPort port;
        port.SetPort("/dev/ttyUSB0");
        std::string said;
        RunDialog(port, [&](TComSetupFrm& form) {
            EXPECT_EQ(form.OtherPortButton->geometry(), QRect(8, 184, 57, 25));
            EXPECT_FALSE(form.Combo1->isEditable());
            const int listed = form.Combo1->count();
            // The click below blocks in the input dialog, so its answer has to be queued first.
            // For a refusal, a second timer is queued before done() so that it fires in the
            // message box's own loop; queued later, nothing would press its button.
            QTimer::singleShot(0, [&] {
                auto* ask = form.findChild<QInputDialog*>("OtherPortInput");
                ASSERT_NE(ask, nullptr);
                ask->setTextValue(QString::fromStdString(c.typed));
                if (!c.refusal.empty())
                    QTimer::singleShot(0, [&] {
                        auto* refused = form.findChild<QMessageBox*>("OtherPortRefused");
                        ASSERT_NE(refused, nullptr);
                        said = refused->text().toStdString();
                        refused->button(QMessageBox::Ok)->click();
                    });
                ask->done(QDialog::Accepted);
            });
            form.OtherPortButton->click();
            // The click returns once both dialogs are closed, so the list can be checked at once.
            EXPECT_EQ(form.Combo1->count(), listed + (c.refusal.empty() ? 1 : 0));
            EXPECT_EQ(form.Combo1->Text(), c.refusal.empty() ? pty.Path() : "/dev/ttyUSB0");
            form.Button1->click();
        });
        EXPECT_EQ(said, c.refusal);
        EXPECT_EQ(port.Port(), c.refusal.empty() ? pty.Path() : "/dev/ttyUSB0");
    }
}
