#include "ui/accessible_roles.h"

#include "ui/dialog_card.h"
#include "ui/notice_bar.h"

#include <QAccessibleWidget>

namespace ui {

namespace {

QAccessibleInterface* accessibleWithRole(const QString& className, QObject* object) {
    // The application's window is a plain widget; Qt gives a window a role of its own only
    // for its main window and dialog classes.
    if (className == QLatin1String("QWidget") && static_cast<QWidget*>(object)->isWindow())
        return new QAccessibleWidget(static_cast<QWidget*>(object), QAccessible::Window);
    if (auto* card = qobject_cast<DialogCard*>(object))
        return new QAccessibleWidget(card, QAccessible::Dialog);
    if (auto* notice = qobject_cast<NoticeBar*>(object))
        return new QAccessibleWidget(notice, QAccessible::AlertMessage);
    return nullptr;
}

} // namespace

void installAccessibleRoles() {
    static const bool installed = [] {
        QAccessible::installFactory(&accessibleWithRole);
        return true;
    }();
    Q_UNUSED(installed);
}

} // namespace ui
