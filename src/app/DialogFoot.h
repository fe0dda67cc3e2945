#pragma once
// The foot the window's settings dialogs end with: a hint, the line that says why a value was
// refused (hidden until then), and OK and Cancel.
#include <QString>

class QDialog;
class QLabel;
class QVBoxLayout;

// Adds it to `column`; returns the refusal line.
QLabel* AddDialogFoot(QDialog& dialog, QVBoxLayout& column, const QString& hint);
