/*
 * Lays out and paints the surface of a dialog, and makes the flat buttons for its foot. The card
 * becomes the parent of the content and the buttons it is handed, and so deletes them with itself.
 * It fills only a rounded shape in the palette's window colour, which leaves the corners to
 * whatever lies behind.
 */
#include "ui/dialog_card.h"

#include "ui/accessible_roles.h"
#include "ui/theme.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QVBoxLayout>

namespace ui {

namespace {
const int cornerRadius = 8;
} // namespace

DialogCard::DialogCard(const QString& title, QWidget* content, const QList<QPushButton*>& actions,
                       QWidget* parent)
    : QWidget(parent) {
    setObjectName(QStringLiteral("dialogCard"));
    // Has to run before the card's accessible interface is first asked for, since Qt keeps an
    // interface once it is made.
    installAccessibleRoles();
    setAccessibleName(title);
    setMinimumWidth(280);
    setMaximumWidth(560);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 24, 24, 8);
    layout->setSpacing(16);

    auto* titleLabel = new QLabel(title, this);
    titleLabel->setObjectName(QStringLiteral("dialogTitle"));
    titleLabel->setFont(theme::titleFont(titleLabel->font()));
    layout->addWidget(titleLabel);

    content->setParent(this);
    layout->addWidget(content);

    auto* actionRow = new QHBoxLayout;
    actionRow->setSpacing(8);
    // The stretch takes up the spare width and pushes the actions to the end of the row, in list
    // order.
    actionRow->addStretch();
    for (QPushButton* action : actions) {
        action->setParent(this);
        actionRow->addWidget(action);
    }
    layout->addLayout(actionRow);
}

void DialogCard::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    path.addRoundedRect(QRectF(rect()), cornerRadius, cornerRadius);
    painter.fillPath(path, palette().color(QPalette::Window));
}

QPushButton* makeTextButton(const QString& text, const QString& objectName) {
    // Has no parent yet: it belongs to the caller until a card takes it in.
    auto* button = new QPushButton(text);
    button->setObjectName(objectName);
    button->setFlat(true);
    // Enter presses the focused button, as in any dialog.
    button->setAutoDefault(true);
    button->setProperty("textButton", true);
    button->setCursor(Qt::PointingHandCursor);
    return button;
}

} // namespace ui
