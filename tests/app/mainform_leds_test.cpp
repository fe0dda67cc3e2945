#include <QApplication>
#include <QLabel>
#include <QScreen>
#include <QTest>
#include <QToolButton>
#include <gtest/gtest.h>

#include "app/MainForm.h"
#include "controls/ComLed.h"
#include "device/FakeSerialDevice.h"
#include "platform/ErrorDisplay.h"
#include "platform/Registry.h"
#include "platform/qt/QtPlatform.h"
#include "port/ComPort.h"
#include "support/MacFolder.h"
#include "support/PtyPair.h"
#include "support/SettingsText.h"
#include "support/TempDir.h"

using namespace cport;

namespace {

QImage Picture(const char* name) {
    return LoadLedBitmap(name);
}

// Whether the lamp's picture, as it must be centred in the lamp, shows in a window image.
bool LampShows(const QImage& window, const TMainForm& form, const TComLed* lamp, const QImage& picture) {
    const QPoint at = lamp->mapTo(
        &form, QPoint((lamp->width() - picture.width()) / 2, (lamp->height() - picture.height()) / 2));
    const QRgb key = picture.pixel(0, picture.height() - 1);
    for (int y = 0; y < picture.height(); ++y)
        for (int x = 0; x < picture.width(); ++x) {
            const QRgb want = picture.pixel(x, y);
            if (want != key && (window.pixel(at + QPoint(x, y)) & 0xffffff) != (want & 0xffffff))
                return false;
        }
    return true;
}

class MainFormLeds : public ::testing::Test {
protected:
    MacFolder macFolder; // the window finds a mac.txt
    void SetUp() override {
        InstallQtMainThread();
        SetRegistryFolder(folder.Path());
        previous = SetErrorDisplay([this](const std::string& message) { messages.push_back(message); });
        TComPort stored;
        stored.SetName("ComPort");
        stored.SetPort(pty.Path());
        stored.SetBaudRate(br57600);
        stored.SaveSettings(ssRegistry, cport::kSettingsPath);
    }
    void TearDown() override {
        SetErrorDisplay(previous);
        SetRegistryFolder("");
    }

    test::PtyPair pty;
    TempDir folder;
    ErrorDisplay previous;
    std::vector<std::string> messages;
};

TEST_F(MainFormLeds, LampsAsLaidOutAtTheBottomRightWithTheirLabels) {
    TMainForm form;
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(form.windowHandle()));
    const struct {
        TComLed* lamp;
        const char* label;
        TComLedSignal signal;
        TLedKind kind;
    } lamps[] = {{form.ComLed_RX, "RX", lsRx, lkRedLight}, {form.ComLed_TX, "TX", lsTx, lkGreenLight}};
    int right = form.StatusPanels[2]->mapTo(&form, QPoint(form.StatusPanels[2]->width(), 0)).x();
    for (const auto& l : lamps) {
        SCOPED_TRACE(l.label);
        ASSERT_NE(l.lamp, nullptr);
        EXPECT_EQ(l.lamp->size(), QSize(20, 24));
        EXPECT_EQ(l.lamp->LedSignal(), l.signal);
        EXPECT_EQ(l.lamp->Kind(), l.kind);
        EXPECT_EQ(l.lamp->Name(), std::string("ComLed_") + l.label);
        auto* label = form.findChild<QLabel*>(QString("Label_") + l.label);
        ASSERT_NE(label, nullptr);
        EXPECT_EQ(label->text(), l.label);
        EXPECT_TRUE(label->font().bold());
        // Left to right after the panels: lamp, its label, the next lamp.
        const int lampX = l.lamp->mapTo(&form, QPoint()).x();
        const int labelX = label->mapTo(&form, QPoint()).x();
        EXPECT_GE(lampX, right);
        EXPECT_GT(labelX, lampX);
        EXPECT_GE(l.lamp->mapTo(&form, QPoint(0, l.lamp->height())).y(), form.height() - 24);
        right = labelX;
    }
}

// What is on the screen while data arrives: the RX lamp lit, the TX lamp dark; and while
// the window writes, the TX lamp lit.
TEST_F(MainFormLeds, ScreenShowsReceiveAndTransmitActivity) {
    std::string received;
    QImage duringReceive;
    TMainForm form;
    TComLink watcher; // attached after the window's own links: it hears each notice last
    watcher.OnLinkRxActivity = [&](TComponent*, bool on) {
        if (on) duringReceive = form.screen()->grabWindow(form.winId()).toImage();
    };
    watcher.OnLinkRxData = [&](TComponent*, const char* buffer, int count) {
        received.append(buffer, count);
    };
    form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(form.windowHandle()));
    ASSERT_TRUE(QTest::qWaitFor([&] { return form.ComPort->Connected(); }, 5000));
    EXPECT_EQ(form.ComLed_RX->ComPort(), form.ComPort);
    EXPECT_EQ(form.ComLed_TX->ComPort(), form.ComPort);
    form.ComPort->AttachLink(&watcher);

    pty.Send("R");
    const bool arrived = QTest::qWaitFor([&] { return received == "R"; }, 5000);
    form.ComPort->DetachLink(&watcher);
    ASSERT_TRUE(arrived);
    ASSERT_FALSE(duringReceive.isNull());
    // Nothing is painted on the port's path; the pulse shows at the next paint.
    EXPECT_TRUE(LampShows(duringReceive, form, form.ComLed_RX, Picture("LEDREDOFF")));
    auto shows = [&](const TComLed* lamp, const char* picture) {
        return QTest::qWaitFor(
            [&] {
                return LampShows(form.screen()->grabWindow(form.winId()).toImage(), form, lamp,
                                 Picture(picture));
            },
            5000);
    };
    EXPECT_TRUE(shows(form.ComLed_RX, "LEDREDON")) << "receive pulse never shown";
    EXPECT_TRUE(shows(form.ComLed_TX, "LEDGREENOFF"));
    // The block has been read: the pulse is over.
    EXPECT_TRUE(shows(form.ComLed_RX, "LEDREDOFF")) << "receive pulse never over";

    form.ComPort->SendText("S");
    EXPECT_TRUE(shows(form.ComLed_TX, "LEDGREENON")) << "transmit never shown";
    EXPECT_EQ(pty.Receive(1), "S");
    ASSERT_TRUE(QTest::qWaitFor([&] { return form.ComLed_TX->State() == lsOff; }, 5000));
    EXPECT_TRUE(messages.empty()) << messages.front();
}

// The lamps follow the connection: whatever activity was under way when it closed (a write
// that never drained, a block whose read failed), both go dark on the close, whether the
// device vanished or the operator disconnected.
TEST_F(MainFormLeds, BothLampsGoDarkWhenTheConnectionCloses) {
    TMainForm form;
    auto vanishing = std::make_shared<FakeLine>();
    form.ComPort->SetDeviceFactory(vanishing->Factory());
    form.show();
    ASSERT_TRUE(QTest::qWaitFor([&] { return form.ComPort->Connected(); }, 5000));
    auto bothDark = [&] { return form.ComLed_RX->State() == lsOff && form.ComLed_TX->State() == lsOff; };

    form.ComPort->SendText("S"); // the device never reports the output drained
    ASSERT_EQ(form.ComLed_TX->State(), lsOn);
    vanishing->Disappear();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !form.ComPort->Connected(); }, 5000));
    EXPECT_TRUE(bothDark());

    auto failing = std::make_shared<FakeLine>();
    form.ComPort->SetDeviceFactory(failing->Factory());
    form.TB_connect->click();
    ASSERT_TRUE(form.ComPort->Connected());
    failing->Fail("StartRead", 31);
    failing->Receive("data"); // announced, then the read fails: receive activity never ends
    ASSERT_TRUE(QTest::qWaitFor([&] { return form.ComLed_RX->State() == lsOn; }, 5000));
    form.ComPort->SendText("S");
    ASSERT_EQ(form.ComLed_TX->State(), lsOn);
    form.TB_Disconnect->click();
    EXPECT_FALSE(form.ComPort->Connected());
    EXPECT_TRUE(bothDark());
}

} // namespace
