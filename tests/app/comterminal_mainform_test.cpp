// The main window's terminal as laid out, and its place among the port's links.
#include <gtest/gtest.h>

#include <QAction>
#include <QFontInfo>
#include <QScrollBar>

#include "app/MainForm.h"
#include "controls/ComTerminal.h"
#include "platform/Registry.h"
#include "port/ComPort.h"
#include "support/MacFolder.h"

using namespace cport;

TEST(MainFormTerminal, AsLaidOutAndBoundFirst) {
    TMainForm form;
    TComTerminal* term = form.ComTerminal1;
    ASSERT_NE(term, nullptr);
    EXPECT_EQ(term->size(), QSize(665, 551));
    EXPECT_EQ(term->Color(), clBlack);
    EXPECT_EQ(term->FontColor(), clWhite);
    EXPECT_EQ(term->TermFont().pixelSize(), 13);
    // QFontInfo describes the font really found on this machine, not the one requested, so a
    // proportional substitute fails here.
    EXPECT_TRUE(QFontInfo(term->TermFont()).fixedPitch());
    EXPECT_EQ(term->Emulation(), teVT100orANSI);
    EXPECT_EQ(term->ScrollBars(), ssBoth);
    EXPECT_EQ(term->Columns(), 80);
    EXPECT_EQ(term->Rows(), 24);
    EXPECT_EQ(term->ComPort(), form.ComPort);
    // A failed EXPECT lets the test go on, so a null port is skipped here; the ASSERT inside stops
    // it, because front() on an empty list is undefined.
    if (form.ComPort) {
        ASSERT_FALSE(form.ComPort->LinkList().empty());
        EXPECT_EQ(form.ComPort->LinkList().front(), &term->PortLink());
    }
    // The whole 80 x 24 screen fits: no scrolling needed.
    form.show();
    EXPECT_EQ(term->horizontalScrollBar()->maximum(), 0);
    EXPECT_EQ(term->verticalScrollBar()->maximum(), 0);
}

// The fuller VT100 is offered in the window's menu, off until chosen, and a window made later
// finds the choice as it was left.
TEST(MainFormTerminal, FullVT100ChosenInTheMenuAndRemembered) {
    TempDir settings;
    // Set before the first window is built, so that each window below works with the settings in
    // this folder.
    cport::SetRegistryFolder(settings.Path());
    MacFolder macFolder;
    {
        // The inner scope destroys this window before the next is built, so the second can learn
        // the choice only from what was stored.
        TMainForm form;
        ASSERT_NE(form.FullVT100V1, nullptr);
        EXPECT_EQ(form.FullVT100V1->text(), QString::fromUtf8("VT100 확장 모드 (&V)"));
        EXPECT_TRUE(form.FullVT100V1->isCheckable());
        EXPECT_FALSE(form.FullVT100V1->isChecked());
        EXPECT_FALSE(form.ComTerminal1->FullVT100());
        // On a checkable action trigger() also flips the check mark, as a click in the menu does.
        // Line wrapping is expected to follow the mode.
        form.FullVT100V1->trigger();
        EXPECT_TRUE(form.ComTerminal1->FullVT100());
        EXPECT_TRUE(form.ComTerminal1->WrapLines());
    }
    EXPECT_NE(settings.Read("HKEY_LOCAL_MACHINE.reg").find("\"FullVT100\"=\"Yes\""), std::string::npos)
        << settings.Read("HKEY_LOCAL_MACHINE.reg");
    {
        TMainForm form;
        EXPECT_TRUE(form.FullVT100V1->isChecked());
        EXPECT_TRUE(form.ComTerminal1->FullVT100());
        // The action starts checked here, so the same call now switches the mode off.
        form.FullVT100V1->trigger();
        EXPECT_FALSE(form.ComTerminal1->FullVT100());
        EXPECT_FALSE(form.ComTerminal1->WrapLines());
    }
    // A third window shows that switching off is remembered as well, not only switching on.
    TMainForm form;
    EXPECT_FALSE(form.FullVT100V1->isChecked());
    EXPECT_FALSE(form.ComTerminal1->FullVT100());
    // The folder setting outlasts this test, so it is cleared for whatever runs next in the
    // process.
    cport::SetRegistryFolder("");
}
