/*
 * Checks the lamp control that shows one signal of a serial port, by its state, its OnChange calls
 * and the pixels it draws. Most tests use a Rig, where a scripted line stands in for the device:
 * the test changes the line, the port turns that into notices, and the lamp takes its state from
 * them. Pictures are compared by rendering the lamp over a colour that its pictures lack. Line
 * changes are handled asynchronously, so a test has to settle the line or run the event loop
 * before it looks at the lamp. The last test repeats the main signals on a real pty.
 */
#include "controls/ComLed.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QPainter>
#include <QScreen>
#include <QThread>
#include <QTimer>
#include <QtCore/qtestsupport_core.h>
#include <QtGui/qtestsupport_gui.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <memory>
#include <set>

#include "device/FakeSerialDevice.h"
#include "platform/EComPort.h"
#include "platform/qt/QtPlatform.h"
#include "port/ComPort.h"
#include "support/PtyPair.h"

using namespace cport;
using testing::ElementsAre;
using testing::HasSubstr;

namespace {

// Aqua is in no lamp picture, so whatever shows it was left transparent.
const QRgb kFill = qRgb(0, 255, 255);
// The two background colours of the built-in pictures, found in their bottom-left pixel.
const QRgb kOlive = qRgb(128, 128, 0);
const QRgb kPurple = qRgb(128, 0, 128);

QImage Render(QWidget& w) {
    QImage image(w.size(), QImage::Format_ARGB32);
    image.fill(kFill);
    // The empty flags leave out the widget's background, which would otherwise cover the fill
    // colour and hide which pixels the lamp left untouched.
    w.render(&image, QPoint(), QRegion(), QWidget::RenderFlags());
    return image;
}

// What a lamp of `size` must look like with `picture` drawn at `at` over the fill colour.
QImage Expected(QSize size, const QImage& picture, QPoint at) {
    // Pixels of the key colour are skipped, and those outside the lamp are cut off, as for a
    // 15-pixel picture on a lamp 10 wide. A null picture gives the bare fill.
    QImage image(size, QImage::Format_ARGB32);
    image.fill(kFill);
    if (picture.isNull()) return image;
    const QRgb key = picture.pixel(0, picture.height() - 1);
    for (int y = 0; y < picture.height(); ++y)
        for (int x = 0; x < picture.width(); ++x)
            if (picture.pixel(x, y) != key && image.rect().contains(at + QPoint(x, y)))
                image.setPixel(at + QPoint(x, y), picture.pixel(x, y));
    return image;
}

// Integer division truncates: a 15-pixel picture on a 20-pixel lamp starts at 5 / 2 = 2. A lamp
// smaller than its picture would give a negative offset, which is raised to 0.
QPoint Centred(QSize lamp, QSize picture) {
    return {std::max(0, (lamp.width() - picture.width()) / 2),
            std::max(0, (lamp.height() - picture.height()) / 2)};
}

// Whether the opaque pixels of `picture` appear in `image` at `at`.
bool HasPicture(const QImage& image, const QImage& picture, QPoint at) {
    // Alpha is masked out of the comparison, so only the colours count. Nothing is clipped here,
    // so the picture must lie wholly inside the image at this offset.
    const QRgb key = picture.pixel(0, picture.height() - 1);
    for (int y = 0; y < picture.height(); ++y)
        for (int x = 0; x < picture.width(); ++x)
            if (picture.pixel(x, y) != key &&
                (image.pixel(at + QPoint(x, y)) & 0xffffff) != (picture.pixel(x, y) & 0xffffff))
                return false;
    return true;
}

QImage Builtin(TLedKind kind, TLedState state) {
    const LedResourceNames names = LedResources(kind);
    return LoadLedBitmap(state == lsOn ? names.lit : names.dark);
}

// "lit", "dark" or "none": which of the lamp's own pictures it draws now.
std::string Shown(TComLed& led) {
    // Rendering counts as a paint, so a call can use up a pulse that is still waiting to be shown.
    // The whole image is compared, and one stray pixel is enough for "other".
    const QImage image = Render(led);
    const QImage lit = led.GlyphOn(), dark = led.GlyphOff();
    if (!lit.isNull() && image == Expected(led.size(), lit, Centred(led.size(), lit.size()))) return "lit";
    if (!dark.isNull() && image == Expected(led.size(), dark, Centred(led.size(), dark.size())))
        return "dark";
    if (image == Expected(led.size(), QImage(), {})) return "none";
    return "other";
}

// Passes only if fn throws EComPort with this code and a message containing the text. Any other
// exception leaves this function and fails the test that called it.
void ExpectComError(const std::function<void()>& fn, int code, const std::string& text) {
    try {
        fn();
        ADD_FAILURE() << "no EComPort for code " << code;
    } catch (const EComPort& e) {
        EXPECT_EQ(e.ComErrorCode(), code);
        EXPECT_THAT(e.what(), HasSubstr(text));
    }
}

class QtMainThread : public testing::Environment {
    void SetUp() override { InstallQtMainThread(); }
};
// Registered while the program's static objects are built, so SetUp runs once before the first
// test. GoogleTest takes ownership and deletes the environment itself.
const auto* const kEnv = testing::AddGlobalTestEnvironment(new QtMainThread);

// A lamp, a port on a scripted line, and the lamp's OnChange log.
struct Rig {
    // Shared with the port's device factory, so the test can go on scripting the line whatever the
    // port does with its device.
    std::shared_ptr<FakeLine> line = std::make_shared<FakeLine>();
    // Held by pointer so that a scenario can destroy the port while the lamp is still bound to it.
    std::unique_ptr<TComPort> port = std::make_unique<TComPort>();
    TComLed led;
    std::vector<TLedState> changes;

    Rig() {
        // Set before anything can open the port, so that opening it reaches the scripted line and
        // not a real device.
        port->SetDeviceFactory(line->Factory());
        led.OnChange = [this](TComponent* sender, TLedState state) {
            EXPECT_EQ(sender, static_cast<TComponent*>(&led));
            changes.push_back(state);
        };
    }
    // Waits until the line has nothing left to deliver. A failed ASSERT returns only from Settle,
    // so the scenario itself carries on with the failure recorded.
    void Settle() { ASSERT_TRUE(line->AwaitIdle()); }
    void Bind() { led.SetComPort(port.get()); }
    void Open() { port->SetConnected(true); }
};

// One row of the table: the script to run, then the full OnChange log in order, the final state
// and the picture drawn at the end.
struct Scenario {
    const char* name;
    std::function<void(Rig&)> script;
    std::vector<TLedState> changes;
    TLedState state;
    const char* shown;
};

TEST(ComLed, FollowsItsStateAndSignal) {
    const Scenario scenarios[] = {
        {"unbound: every assignment raises OnChange, same value or not",
         [](Rig& r) {
             r.led.SetState(lsOn);
             r.led.SetState(lsOn);
         },
         {lsOn, lsOn},
         lsOn,
         "lit"},
        {"unbound: off on a fresh lamp raises too",
         [](Rig& r) { r.led.SetState(lsOff); },
         {lsOff},
         lsOff,
         "dark"},
        {"bound: state refused and unchanged",
         [](Rig& r) {
             r.Bind();
             // The assignment must throw and also leave no trace, which is why the expected log is
             // empty.
             ExpectComError([&] { r.led.SetState(lsOn); }, CError_LedStateFailed,
                            "Cannot change led state if ComPort is selected");
         },
         {},
         lsOff,
         "dark"},
        {"lsConn bound to a closed port follows open and close",
         [](Rig& r) {
             r.Bind();
             EXPECT_TRUE(r.changes.empty());
             r.Open();
             EXPECT_EQ(Shown(r.led), "lit");
             r.port->SetConnected(false);
         },
         {lsOn, lsOff},
         lsOff,
         "dark"},
        {"lsConn bound to an open port lights at once",
         [](Rig& r) {
             r.Open();
             r.Bind();
         },
         {lsOn},
         lsOn,
         "lit"},
        {"lsCTS bound to an open port reads the line: high",
         [](Rig& r) {
             // The level is set before the port opens, so no change arrives later: the single lsOn
             // comes from the read made when binding.
             r.line->SetModemStatus(MS_CTS_ON);
             r.led.SetLedSignal(lsCTS);
             r.Open();
             r.Bind();
         },
         {lsOn},
         lsOn,
         "lit"},
        {"lsDSR bound to an open port reads the line: low",
         [](Rig& r) {
             // Two other lines are high, so the lamp has to pick out its own bit. It was dark
             // already, yet the read still raises OnChange with lsOff.
             r.line->SetModemStatus(MS_CTS_ON | MS_RLSD_ON);
             r.led.SetLedSignal(lsDSR);
             r.Open();
             r.Bind();
         },
         {lsOff},
         lsOff,
         "dark"},
        {"lsRLSD follows the carrier while open, dark at close",
         [](Rig& r) {
             r.led.SetLedSignal(lsRLSD);
             // Bound while closed, which raises nothing. Opening reads the low carrier (lsOff),
             // the carrier rises (lsOn), and closing darkens the lamp (lsOff).
             r.Bind();
             r.Open();
             r.line->SetModemStatus(MS_RLSD_ON);
             r.Settle();
             EXPECT_EQ(Shown(r.led), "lit");
             r.port->SetConnected(false);
         },
         {lsOff, lsOn, lsOff},
         lsOff,
         "dark"},
        {"a refused modem status read leaves the lamp bound with its old state",
         [](Rig& r) {
             // Lit first, so that a failed read which darkened the lamp would be noticed.
             r.led.SetState(lsOn);
             r.led.SetLedSignal(lsDSR);
             r.Open();
             // Set after the open, so that the read made by binding is the one that fails.
             r.line->Fail("GetModemStatus", 31);
             ExpectComError([&] { r.Bind(); }, CError_ModemStatFailed, "GetCommModemStatus function failed");
             EXPECT_EQ(r.led.ComPort(), r.port.get());
         },
         {lsOn},
         lsOn,
         "lit"},
        {"binding to a closed port keeps the state",
         [](Rig& r) {
             r.led.SetState(lsOn);
             // The lamp's signal is lsConn and the port is closed, but binding does not darken it;
             // it waits for the port's next notice.
             r.Bind();
         },
         {lsOn},
         lsOn,
         "lit"},
        {"unbinding darkens",
         [](Rig& r) {
             r.led.SetState(lsOn);
             r.Bind();
             r.led.SetComPort(nullptr);
             r.led.SetState(lsOn); // unbound again: allowed
             // No port is bound any more, so this second call does nothing: the lamp stays lit and
             // the log gets no fourth entry.
             r.led.SetComPort(nullptr);
         },
         {lsOn, lsOff, lsOn},
         lsOn,
         "lit"},
        {"the same port again neither re-reads nor re-attaches",
         [](Rig& r) {
             r.Open();
             r.Bind();
             // A second binding that was not ignored would show as a second link in the port's
             // list and a second lsOn in the log.
             r.Bind();
             EXPECT_EQ(r.port->LinkList().size(), 1u);
         },
         {lsOn},
         lsOn,
         "lit"},
        {"a destroyed port hears close, then unbinds the lamp",
         [](Rig& r) {
             r.Open();
             r.Bind();
             // Gives two lsOff entries: the first from the close notice, the second from the
             // unbinding.
             r.port.reset();
             EXPECT_EQ(r.led.ComPort(), nullptr);
         },
         {lsOn, lsOff, lsOff},
         lsOff,
         "dark"},
        {"disabled shows the dark picture, enabled the lit one, no OnChange",
         [](Rig& r) {
             r.led.SetState(lsOn);
             r.led.setEnabled(false);
             EXPECT_EQ(Shown(r.led), "dark");
             EXPECT_EQ(r.led.State(), lsOn);
             r.led.setEnabled(true);
         },
         {lsOn},
         lsOn,
         "lit"},
        {"a new LedSignal keeps the state until its first notice",
         [](Rig& r) {
             r.Open();
             r.Bind();
             // CTS is low at this point, yet the lamp stays lit, because changing the signal does
             // not read the line.
             r.led.SetLedSignal(lsCTS);
             EXPECT_EQ(r.led.State(), lsOn);
             r.line->SetModemStatus(MS_CTS_ON);
             // Lets the high level be delivered before the line drops again. The lamp was already
             // lit, but this notice still adds an lsOn to the log.
             r.Settle();
             r.line->SetModemStatus(0);
             r.Settle();
         },
         {lsOn, lsOn, lsOff},
         lsOff,
         "dark"},
        {"lsRx: a received block is one on-off pulse before the data",
         [](Rig& r) {
             r.led.SetLedSignal(lsRx);
             r.Bind();
             TComLink data;
             std::vector<TLedState> atData;
             // Records the lamp's state at the moment the data arrives: lsOff, since the pulse is
             // over by then.
             data.OnLinkRxData = [&](TComponent*, const char*, int) { atData.push_back(r.led.State()); };
             r.port->AttachLink(&data);
             r.Open();
             r.line->Receive("abc");
             r.Settle();
             // The link and the vector it writes to end with this script, while the port lives on
             // in the Rig, so the link has to be detached first.
             r.port->DetachLink(&data);
             EXPECT_THAT(atData, ElementsAre(lsOff));
         },
         {lsOn, lsOff},
         lsOff,
         "dark"},
        {"lsTx: on from the write until the output queue runs empty; kept at close",
         [](Rig& r) {
             r.led.SetLedSignal(lsTx);
             r.Bind();
             r.Open();
             r.port->SendText("hi");
             EXPECT_EQ(Shown(r.led), "lit");
             // Only this event turns the lamp off. The second write gets none before the close, so
             // the lamp ends lit.
             r.line->RaiseEvents(EV_TXEMPTY);
             r.Settle();
             r.port->SendText("again");
             r.port->SetConnected(false);
         },
         {lsOn, lsOff, lsOn},
         lsOn,
         "lit"},
    };
    for (const Scenario& s : scenarios) {
        SCOPED_TRACE(s.name);
        // A new port, line and lamp for each row, so no state or scripted failure carries over to
        // the next.
        Rig r;
        s.script(r);
        EXPECT_EQ(r.changes, s.changes);
        EXPECT_EQ(r.led.State(), s.state);
        Shown(r.led); // a pulse no paint has shown yet is shown once first
        EXPECT_EQ(Shown(r.led), s.shown);
    }
}

TEST(ComLed, RingBurstIsLitForRingDurationFromItsFirstRing) {
    Rig r;
    r.led.SetLedSignal(lsRing);
    r.led.SetRingDuration(1000);
    r.Open();
    r.Bind();
    r.changes.clear(); // binding to an open port showed the (dark) ring level
    QElapsedTimer sinceFirstRing;
    qint64 darkAfter = -1;
    // Replaces the Rig's handler and still fills the log. The clock starts at the first lsOn only,
    // so darkAfter is measured from the first ring.
    r.led.OnChange = [&](TComponent*, TLedState state) {
        r.changes.push_back(state);
        if (state == lsOn && !sinceFirstRing.isValid()) sinceFirstRing.start();
        if (state == lsOff) darkAfter = sinceFirstRing.elapsed();
    };
    r.line->SetModemStatus(MS_RING_ON);
    // The level has to drop before it can rise as a second ring. The drop itself raises no
    // OnChange, so the log holds two lsOn and one lsOff.
    QTimer::singleShot(600, [&] {
        r.line->SetModemStatus(0);
        r.line->SetModemStatus(MS_RING_ON);
    });
    ASSERT_TRUE(QTest::qWaitFor([&] { return darkAfter >= 0; }, 10000));
    EXPECT_THAT(r.changes, ElementsAre(lsOn, lsOn, lsOff));
    // Counted from the first ring, the lamp goes dark at about 1000 ms. If the second ring, at 600
    // ms, restarted the time, it would be about 1600 ms, beyond the upper limit.
    EXPECT_GE(darkAfter, 950);
    EXPECT_LT(darkAfter, 1550) << "the second ring restarted the clock";
}

// A port that runs its event routines on the event thread must not make the lamp paint,
// start timers or call its handler there.
TEST(ComLed, NoticesFromTheEventThreadAreHandledOnTheGuiThread) {
    Rig r;
    // With smNone the port calls its event routines directly on the event thread, so moving to the
    // GUI thread is left to the lamp.
    r.port->SetSyncMethod(smNone);
    TComLed ring;
    ring.SetLedSignal(lsRing);
    ring.SetComPort(r.port.get());
    r.led.SetLedSignal(lsCTS);
    r.Bind();
    r.Open();
    std::vector<QThread*> threads;
    // Set after the port is open, so that only the two notices from the line change below are
    // counted, one for each lamp.
    for (TComLed* led : {&r.led, &ring})
        led->OnChange = [&threads](TComponent*, TLedState) { threads.push_back(QThread::currentThread()); };
    r.line->SetModemStatus(MS_CTS_ON | MS_RING_ON);
    // The wait also runs the event loop, without which work handed to the GUI thread would not be
    // done.
    ASSERT_TRUE(QTest::qWaitFor([&] { return r.led.State() == lsOn && ring.State() == lsOn; }, 5000));
    ASSERT_EQ(threads.size(), 2u);
    EXPECT_EQ(threads[0], qApp->thread());
    EXPECT_EQ(threads[1], qApp->thread());
    // Closing can raise OnChange again, so it is done while the vector that the handlers write to
    // still exists.
    r.port->SetConnected(false);
}

TEST(ComLed, RingDurationZeroKeepsTheLampLit) {
    Rig r;
    TComLed brief;
    for (TComLed* led : {&r.led, &brief}) {
        led->SetLedSignal(lsRing);
        led->SetComPort(r.port.get());
    }
    r.led.SetRingDuration(0);
    // This lamp serves as the clock: once its 50 ms are over, a lamp that took 0 for "at once"
    // would have gone dark too.
    brief.SetRingDuration(50);
    r.Open();
    r.line->SetModemStatus(MS_RING_ON);
    // The short lamp is dark before the ring as well, so the log of the other lamp has to show
    // that the ring has arrived.
    ASSERT_TRUE(QTest::qWaitFor([&] { return brief.State() == lsOff && !r.changes.empty(); }, 10000));
    // One more round of events, so that a timeout already due would still darken the lamp before
    // the check.
    QCoreApplication::processEvents();
    EXPECT_EQ(r.changes, std::vector<TLedState>{lsOn});
    EXPECT_EQ(r.led.RingDuration(), 0);
}

TEST(ComLed, KindSwapsBothPicturesAndCustomTakesAssignedOnes) {
    TComLed led;
    QImage mine(9, 5, QImage::Format_RGB32);
    mine.fill(qRgb(1, 2, 3));
    mine.setPixel(4, 2, qRgb(200, 10, 10));
    const QImage theirs = mine.mirrored();

    // Built-in designs: a Kind change replaces both pictures at once.
    for (TLedKind kind : {lkGreenLight, lkBulb, lkYellowLight, lkBlueLight, lkPurpleLight, lkRedLight}) {
        SCOPED_TRACE(kind);
        // A fresh lamp is red, so even the first step, to green, swaps the pictures. Red comes
        // last and is what the custom kind below starts from.
        led.SetKind(kind);
        EXPECT_EQ(led.GlyphOn(), Builtin(kind, lsOn));
        EXPECT_EQ(led.GlyphOff(), Builtin(kind, lsOff));
        led.SetGlyphOn(mine); // ignored unless custom
        led.SetGlyphOff(mine);
        EXPECT_EQ(led.GlyphOn(), Builtin(kind, lsOn));
        EXPECT_EQ(led.GlyphOff(), Builtin(kind, lsOff));
        led.SetState(lsOn);
        EXPECT_EQ(Shown(led), "lit");
    }

    // Custom keeps what it had until each picture is assigned.
    led.SetKind(lkCustom);
    EXPECT_EQ(led.GlyphOn(), Builtin(lkRedLight, lsOn));
    led.SetGlyphOn(mine);
    EXPECT_EQ(led.GlyphOn(), mine);
    EXPECT_EQ(led.GlyphOff(), Builtin(lkRedLight, lsOff));
    // The 9 by 5 picture on the default 25 by 25 lamp starts at (25 - 9) / 2 = 8 and (25 - 5) / 2
    // = 10.
    EXPECT_EQ(Render(led), Expected(led.size(), mine, {8, 10}));
    led.SetGlyphOff(theirs);
    led.SetState(lsOff);
    EXPECT_EQ(Render(led), Expected(led.size(), theirs, {8, 10}));

    // Back to a built-in design: its pictures replace the custom ones.
    led.SetKind(lkBulb);
    EXPECT_EQ(led.GlyphOff(), Builtin(lkBulb, lsOff));

    // A custom lamp that never got pictures draws nothing.
    TComLed empty;
    // Going straight from a fresh lamp to custom carries no pictures over, unlike above, where a
    // built-in kind had been set explicitly before.
    empty.SetKind(lkCustom);
    empty.SetState(lsOn);
    EXPECT_EQ(Shown(empty), "none");
}

TEST(ComLed, PictureIsCentredAndTransparentByItsBottomLeftPixel) {
    QImage odd(9, 5, QImage::Format_RGB32);
    odd.fill(qRgb(9, 9, 9));
    // Marks the top-left and bottom-right corners. Both must be drawn, so a lamp that took its
    // transparent colour from either of them would fail.
    odd.setPixel(0, 0, qRgb(250, 0, 0));
    odd.setPixel(8, 4, qRgb(0, 250, 0));
    struct Case {
        QSize lamp;
        bool custom;
        // The expected top-left corner of the picture. For the 20 by 24 lamp it is 5 / 2 = 2 and 9
        // / 2 = 4.
        QPoint at;
    } cases[] = {
        {{25, 25}, false, {5, 5}}, // the default lamp
        {{20, 24}, false, {2, 4}}, // the main window's lamps
        {{26, 26}, false, {5, 5}}, // odd remainder truncates
        {{10, 30}, false, {0, 7}}, // narrower than the picture: from the left edge
        {{25, 25}, true, {8, 10}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.lamp.width() << "x" << c.lamp.height());
        TComLed led;
        led.resize(c.lamp);
        if (c.custom) {
            // Has to come before SetGlyphOn, which a lamp of a built-in kind ignores.
            led.SetKind(lkCustom);
            led.SetGlyphOn(odd);
        }
        led.SetState(lsOn);
        const QImage picture = c.custom ? odd : Builtin(lkRedLight, lsOn);
        EXPECT_EQ(Render(led), Expected(c.lamp, picture, c.at));
    }
}

TEST(LedPictures, BuiltInDesignsAreSmallSixteenColourLampsOnTheirBackground) {
    const struct {
        TLedKind kind;
        QRgb background;
    } designs[] = {{lkRedLight, kOlive},     {lkGreenLight, kOlive},  {lkBlueLight, kOlive},
                   {lkYellowLight, kPurple}, {lkPurpleLight, kOlive}, {lkBulb, kOlive}};
    // Sums the grey values of the pixels that are not background. Lit and dark pictures share one
    // background colour, so the sums compare the lamps themselves.
    auto lightness = [](const QImage& image, QRgb background) {
        long sum = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                if (image.pixel(x, y) != background) sum += qGray(image.pixel(x, y));
        return sum;
    };
    for (const auto& d : designs) {
        SCOPED_TRACE(d.kind);
        const QImage lit = Builtin(d.kind, lsOn), dark = Builtin(d.kind, lsOff);
        for (const QImage& image : {lit, dark}) {
            ASSERT_FALSE(image.isNull());
            EXPECT_EQ(image.size(), QSize(15, 15));
            std::set<QRgb> colours;
            for (int y = 0; y < 15; ++y)
                for (int x = 0; x < 15; ++x)
                    colours.insert(image.pixel(x, y));
            EXPECT_LE(colours.size(), 16u);
            // The bottom-left pixel of a 15 by 15 picture, which decides the transparent colour
            // when the lamp is drawn.
            EXPECT_EQ(image.pixel(0, 14), d.background);
            EXPECT_NE(image.pixel(7, 7), d.background) << "the lamp itself would be transparent";
        }
        EXPECT_GT(lightness(lit, d.background), lightness(dark, d.background));
    }
    // An unknown name and a null one both give a null image, not an exception.
    EXPECT_TRUE(LoadLedBitmap("LEDNOSUCH").isNull());
    EXPECT_TRUE(LoadLedBitmap(nullptr).isNull());
}

// A receive pulse is on and off again before the dispatch returns. The lamp is never
// painted on the port's path (the port answers its device right after), yet the next
// paint shows the pulse lit, and a moment later the lamp is dark again.
TEST(ComLed, AReceivePulseIsShownAfterTheDispatchNotDuringIt) {
    Rig r;
    r.led.SetLedSignal(lsRx);
    r.led.show();
    // Until the window is exposed there may be nothing on the screen to grab.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(r.led.windowHandle()));
    r.Bind();
    // Reads what is already on the screen. Render() would make the lamp paint, and that would
    // spoil the check for whether it had painted by itself.
    auto grab = [&] { return r.led.screen()->grabWindow(r.led.winId()).toImage(); };
    const QImage lit = Builtin(lkRedLight, lsOn), dark = Builtin(lkRedLight, lsOff);
    QImage duringNotice;
    TComLink watcher; // attached after the lamp, so it hears each notice after it
    watcher.OnLinkRxActivity = [&](TComponent*, bool on) {
        if (on) duringNotice = grab();
    };
    watcher.OnLinkRxData = [](TComponent*, const char*, int) {};
    r.port->AttachLink(&watcher);
    r.Open();
    r.line->Receive("R");
    r.Settle();
    // The watcher is destroyed before the Rig and its port, so it has to leave the port's list
    // first.
    r.port->DetachLink(&watcher);
    ASSERT_FALSE(duringNotice.isNull());
    // The lamp has had its "on" notice by now, but the screen must still show the dark picture.
    // The 15-pixel picture sits at (25 - 15) / 2 = 5.
    EXPECT_TRUE(HasPicture(duringNotice, dark, {5, 5})) << "painted on the port's path";
    // The two waits have to run in this order: the paint that shows the pulse happens in the first
    // one's event loop, and the second sees the lamp go dark again.
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            return HasPicture(grab(), lit, {5, 5});
        },
        5000))
        << "pulse never shown";
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            return HasPicture(grab(), dark, {5, 5});
        },
        5000))
        << "pulse never over";
    EXPECT_THAT(r.changes, ElementsAre(lsOn, lsOff));
}

// Lamps on a real pty: connection, receive and transmit activity of one port.
TEST(ComLed, LampsFollowARealPty) {
    test::PtyPair pty;
    std::string received;
    TComLink data; // outlives the port: it stays attached if a check below gives up early
    data.OnLinkRxData = [&](TComponent*, const char* buffer, int count) { received.append(buffer, count); };
    TComPort port;
    port.SetPort(pty.Path());
    // The three arrays run in parallel: leds[i] shows the signal shown[i] and logs into
    // changes[i].
    const TComLedSignal shown[3] = {lsConn, lsRx, lsTx};
    TComLed leds[3];
    std::vector<TLedState> changes[3];
    for (int i = 0; i < 3; ++i) {
        leds[i].SetLedSignal(shown[i]);
        // The index is captured by value, as the handler runs long after the loop variable is
        // gone.
        leds[i].OnChange = [&changes, i](TComponent*, TLedState s) { changes[i].push_back(s); };
        leds[i].SetComPort(&port);
    }
    port.AttachLink(&data);

    port.SetConnected(true);
    EXPECT_THAT(changes[0], ElementsAre(lsOn));
    pty.Send("ping");
    ASSERT_TRUE(QTest::qWaitFor([&] { return received == "ping"; }, 5000));
    // A pty may deliver "ping" in more than one block, each with its own pulse, so the exact
    // number of changes is left open.
    EXPECT_THAT(changes[1], testing::AllOf(testing::Contains(lsOn), testing::Contains(lsOff)));
    // The lamp was attached before the data link, so its pulse is over by the time the last bytes
    // are counted.
    EXPECT_EQ(leds[1].State(), lsOff);
    port.SendText("pong");
    // Checked straight after the write, before the event loop can run and report the output queue
    // as empty.
    EXPECT_EQ(leds[2].State(), lsOn);
    EXPECT_EQ(pty.Receive(4), "pong");
    ASSERT_TRUE(QTest::qWaitFor([&] { return leds[2].State() == lsOff; }, 5000));
    port.SetConnected(false);
    EXPECT_THAT(changes[0], ElementsAre(lsOn, lsOff));
}

} // namespace
