#include "app/NumberMenu.h"

#include <QActionGroup>
#include <QMenu>

QMenu* AddNumberMenu(QMenu& parent, const QString& title, const QString& menuName, const QString& itemName,
                     int first, int last, int checked, const std::function<QString(int)>& text,
                     const std::function<void(int)>& picked) {
    QMenu* menu = parent.addMenu(title);
    menu->setObjectName(menuName);
    auto* group = new QActionGroup(menu);
    for (int n = first; n <= last; ++n) {
        QAction* item = menu->addAction(text(n));
        item->setObjectName(itemName + QString::number(n));
        item->setCheckable(true);
        item->setChecked(n == checked);
        group->addAction(item);
        QObject::connect(item, &QAction::triggered, menu, [picked, n] { picked(n); });
    }
    return menu;
}
