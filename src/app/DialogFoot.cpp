/*
 * Builds the common bottom part of a settings dialog and later reveals its refusal line, growing
 * the dialog to fit.
 */
#include "app/DialogFoot.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QLabel>
#include <QVBoxLayout>

QLabel* AddDialogFoot(QDialog& dialog, QVBoxLayout& column, const QString& hint) {
    auto* text = new QLabel(hint, &dialog);
    text->setWordWrap(true);
    column.addWidget(text);
    auto* problem = new QLabel(&dialog);
    problem->setObjectName("Problem");
    problem->setWordWrap(true);
    problem->setStyleSheet("color: #b00000;");
    problem->hide();
    column.addWidget(problem);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &dialog);
    // accept is virtual, so OK reaches the override of a dialog that checks its values first.
    QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    column.addWidget(buttons);
    return problem;
}

void ShowDialogRefusal(QDialog& dialog, QLabel& problem, const QString& text) {
    problem.setText(text);
    problem.show();
    // The layout must take in the newly shown line before the height is asked for.
    if (QLayout* layout = dialog.layout()) layout->activate();
    const int wanted =
        dialog.hasHeightForWidth() ? dialog.heightForWidth(dialog.width()) : dialog.sizeHint().height();
    // It only grows: at a wanted 340, a height of 300 becomes 340 and one of 400 stays.
    if (dialog.height() < wanted) dialog.resize(dialog.width(), wanted);
}
