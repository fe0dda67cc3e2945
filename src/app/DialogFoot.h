#pragma once
// The foot the window's settings dialogs end with: a hint, the line that says why a value was
// refused (hidden until then), and OK and Cancel.
#include <QString>

class QDialog;
class QLabel;
class QVBoxLayout;

// Adds it to `column`; returns the refusal line.
QLabel* AddDialogFoot(QDialog& dialog, QVBoxLayout& column, const QString& hint);

// Shows `text` in the refusal line and makes the dialog tall enough for it, so that neither the
// line nor the rows above it are cut (a wrapped line's height depends on the width, which a
// layout's minimum size does not follow).
void ShowDialogRefusal(QDialog& dialog, QLabel& problem, const QString& text);
