// The main window's terminal as laid out, and its place among the port's links.
#include <gtest/gtest.h>

#include <QFontInfo>
#include <QScrollBar>

#include "app/MainForm.h"
#include "controls/ComTerminal.h"
#include "port/ComPort.h"

using namespace cport;

TEST(MainFormTerminal, AsLaidOutAndBoundFirst) {
    TMainForm form;
    TComTerminal* term = form.ComTerminal1;
    ASSERT_NE(term, nullptr);
    EXPECT_EQ(term->size(), QSize(665, 551));
    EXPECT_EQ(term->Color(), clBlack);
    EXPECT_EQ(term->FontColor(), clWhite);
    EXPECT_EQ(term->TermFont().pixelSize(), 13);
    EXPECT_TRUE(QFontInfo(term->TermFont()).fixedPitch());
    EXPECT_EQ(term->Emulation(), teVT100orANSI);
    EXPECT_EQ(term->ScrollBars(), ssBoth);
    EXPECT_EQ(term->Columns(), 80);
    EXPECT_EQ(term->Rows(), 24);
    EXPECT_EQ(term->ComPort(), form.ComPort);
    if (form.ComPort) {
        ASSERT_FALSE(form.ComPort->LinkList().empty());
        EXPECT_EQ(form.ComPort->LinkList().front(), &term->PortLink());
    }
    // The whole 80 x 24 screen fits: no scrolling needed.
    form.show();
    EXPECT_EQ(term->horizontalScrollBar()->maximum(), 0);
    EXPECT_EQ(term->verticalScrollBar()->maximum(), 0);
}
