#pragma once
// A submenu of numbered choices, one checked at a time (the window's retries, addresses per board).
#include <QString>
#include <functional>

class QMenu;

// Adds `title` (named `menuName`) to `parent` with the choices `first` to `last`, named
// `itemName` + the number, worded by `text`, `checked` ticked; `picked` gets the number chosen.
QMenu* AddNumberMenu(QMenu& parent, const QString& title, const QString& menuName, const QString& itemName,
                     int first, int last, int checked, const std::function<QString(int)>& text,
                     const std::function<void(int)>& picked);
