#include <QApplication>
#include <QLabel>
#include <QMenuBar>
#include <QStatusBar>
#include <QTextEdit>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <gtest/gtest.h>

#include "app/MainForm.h"
#include "platform/Registry.h"
#include "support/MacFolder.h"
#include "support/SettingsText.h"

TEST(MainFormLayout, AsLaidOut) {
    // Settings of its own, with a port stored, so showing the window asks nothing.
    TempDir settings;
    settings.Write("HKEY_LOCAL_MACHINE.reg", "REGEDIT4\n\n" + cport::test::PortSection() +
                                                 "\n"
                                                 "\"Port\"=\"/dev/cport-no-such-device\"\n");
    cport::SetRegistryFolder(settings.Path());
    MacFolder macFolder;
    TMainForm form;
    EXPECT_EQ(form.windowTitle(), QString::fromUtf8("DID ezedoza da dedi"));
    EXPECT_EQ(form.width(), 935);
    EXPECT_EQ(form.height() - form.menuBar()->sizeHint().height(), 633);

    QList<QAction*> menus = form.menuBar()->actions();
    ASSERT_EQ(menus.size(), 1);
    EXPECT_EQ(menus[0]->text(), QString::fromUtf8("설정 (&C)"));
    EXPECT_EQ(form.PortP1->text(), QString::fromUtf8("포트 (&P)"));

    struct Button {
        QToolButton* button;
        const char* caption;
        const char* hint;
    } buttons[] = {{form.TB_connect, "연결", "시리얼 연결"},
                   {form.TB_Disconnect, "연결끊기", "시리얼 연결끊기"},
                   {form.ToolButton1, "MAC입력", "MAC입력"}};
    for (const Button& b : buttons) {
        EXPECT_EQ(b.button->text(), QString::fromUtf8(b.caption));
        EXPECT_EQ(b.button->toolTip(), QString::fromUtf8(b.hint));
        // A status tip would hide the three panels while the pointer rests on the button.
        EXPECT_TRUE(b.button->statusTip().isEmpty());
        EXPECT_EQ(b.button->size(), QSize(61, 52));
        EXPECT_FALSE(b.button->icon().isNull()) << b.caption;
        EXPECT_TRUE(b.button->isEnabled());
    }
    EXPECT_EQ(form.ToolBar1->height(), 56);
    EXPECT_EQ(form.RichEdit1->size(), QSize(270, 551));
    EXPECT_EQ(form.StatusBar1->toolTip(), QString::fromUtf8("입력될 MAC Address"));
    EXPECT_EQ(form.StatusPanels[0]->width(), 110);
    EXPECT_GE(form.StatusPanels[1]->width(), 170); // wider when the font needs it
    EXPECT_EQ(form.Timer_Serial->interval(), 3000);
    EXPECT_FALSE(form.Timer_Serial->isActive());

    form.show();
    QApplication::processEvents();
    form.grab().save("mainform.png");
    cport::SetRegistryFolder("");
}
