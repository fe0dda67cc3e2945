// The window's settings dialogs of "검증" and "라벨": a refusal is shown whole, with every row above it
// still whole; the label dialog names its fields in words and chooses its folder with a folder dialog.
#include <QApplication>
#include <QComboBox>
#include <QFileDialog>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTest>
#include <QTimer>
#include <filesystem>
#include <gtest/gtest.h>

#include "app/CheckDialog.h"
#include "app/LabelDialog.h"
#include "support/TempDir.h"

namespace {

// Neither the refusal nor any row above it is cut: each gets the height it asks for.
void ExpectNothingCut(QDialog& dialog, QLabel& problem, const std::vector<QWidget*>& rows) {
    ASSERT_TRUE(dialog.isVisible());
    ASSERT_TRUE(problem.isVisible());
    // Setting the refusal text only schedules a new layout; the pending events must run before the
    // heights mean anything.
    QApplication::processEvents();
    // The height a wrapped text needs depends on the width it was given, so it is asked for at the
    // label's current width.
    EXPECT_GE(problem.height(), problem.heightForWidth(problem.width())) << problem.text().toStdString();
    for (QWidget* row : rows)
        EXPECT_GE(row->height(), row->minimumSizeHint().height()) << row->objectName().toStdString();
}

TEST(SettingsDialogs, ARefusalIsShownWholeAndTheRowsStayWhole) {
    {
        TCheckDialog dialog(TCheckSettings{});
        dialog.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
        // Neither pattern has parentheses, so there is no capture group and accept() must refuse
        // and leave the dialog open.
        dialog.VerifyEdit->setText("ethaddr=\\S+");
        dialog.IdentifyEdit->setText("Serial: \\w+");
        dialog.accept();
        EXPECT_TRUE(dialog.Problem->text().contains("exactly one capture group"));
        ExpectNothingCut(dialog, *dialog.Problem,
                         {dialog.VerifyEdit, dialog.IdentifyEdit, dialog.TimeoutEdit});
    }
    {
        TempDir dir;
        TLabelDialog dialog(std::nullopt);
        dialog.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
        dialog.KindEdit->setCurrentIndex(1); // PNG files in a folder
        // The temporary folder exists but nothing makes this child of it, so the name is sure to
        // be missing.
        const QString missing = QString::fromStdString(dir.File("no-such-folder"));
        dialog.TargetEdit->setText(missing);
        dialog.accept();
        EXPECT_EQ(dialog.Problem->text(), "the label folder " + missing +
                                              " does not exist; make it (mkdir -p " + missing +
                                              ") or name another");
        // The layout fields are added to the fixed rows, so every one of them is measured with the
        // refusal showing.
        std::vector<QWidget*> rows = {dialog.KindEdit, dialog.TargetEdit, dialog.TimeoutEdit};
        rows.insert(rows.end(), dialog.LayoutEdits.begin(), dialog.LayoutEdits.end());
        ExpectNothingCut(dialog, *dialog.Problem, rows);

        // The same dialog is accepted once the folder exists: an earlier refusal must not stick.
        dialog.TargetEdit->setText(QString::fromStdString(dir.Path()));
        dialog.accept();
        EXPECT_FALSE(dialog.isVisible()) << dialog.Problem->text().toStdString();
    }
}

TEST(SettingsDialogs, TheLabelDialogNamesItsFieldsAndChoosesAFolder) {
    TLabelDialog dialog(std::nullopt);
    auto* form = dialog.findChild<QFormLayout*>();
    ASSERT_NE(form, nullptr);
    for (QLineEdit* edit : dialog.LayoutEdits) {
        auto* caption = qobject_cast<QLabel*>(form->labelForField(edit));
        ASSERT_NE(caption, nullptr) << edit->objectName().toStdString();
        // The object name is the key behind a "Label_" prefix: "Label_X" gives "X", and a caption
        // of just "X:" would fail.
        const QString key = edit->objectName().mid(QString("Label_").size());
        EXPECT_NE(caption->text(), key + ":") << "a raw key";
        EXPECT_TRUE(caption->text().contains(' ') || caption->text() == "Font:")
            << caption->text().toStdString();
    }

    EXPECT_FALSE(dialog.ChooseFolder->isEnabled()) << "no labels, no folder";
    dialog.KindEdit->setCurrentIndex(3); // a print queue
    EXPECT_FALSE(dialog.ChooseFolder->isEnabled());
    dialog.KindEdit->setCurrentIndex(2); // PDF files in a folder
    ASSERT_TRUE(dialog.ChooseFolder->isEnabled());
    TempDir dir;
    bool answered = false;
    // Queued before the click because click() does not return until the chooser is closed; the
    // timer fires inside the chooser's own event loop. A failed ASSERT leaves only this lambda,
    // and answered then stays false.
    QTimer::singleShot(0, [&] {
        auto* chooser = dialog.findChild<QFileDialog*>("FolderChooser");
        ASSERT_NE(chooser, nullptr);
        EXPECT_TRUE(chooser->isModal());
        EXPECT_EQ(chooser->fileMode(), QFileDialog::Directory);
        chooser->setDirectory(QString::fromStdString(dir.Path()));
        // accept() is protected in QFileDialog, so it is invoked by name through the meta-object.
        QMetaObject::invokeMethod(chooser, "accept");
        answered = true;
    });
    dialog.ChooseFolder->click();
    EXPECT_TRUE(answered);
    // For a path ending in a slash, parent_path() drops just the slash: "/tmp/d/" becomes
    // "/tmp/d". The comparison expects the field to hold that form.
    EXPECT_EQ(std::filesystem::path(dialog.TargetEdit->text().toStdString()),
              std::filesystem::path(dir.Path()).parent_path());
}

} // namespace
