/*
 * Builds widgets for dialogs: a card whose last action pops the page stack, and labels that show
 * their text literally.
 */
#include "submission/dialog_layer.h"

#include "ui/dialog_card.h"
#include "ui/page_stack.h"

#include <QLabel>
#include <QPushButton>

namespace submission {

ui::ModalLayer* pushDialogWithClose(ui::PageStack& stack, const QString& objectName,
                                    const QString& title, QWidget* content,
                                    QList<QPushButton*> actions) {
    QPushButton* close = ui::makeTextButton(QStringLiteral("Close"), QStringLiteral("closeButton"));
    // The stack outlives the button, which lives inside one of its layers.
    QObject::connect(close, &QPushButton::clicked, close, [&stack] { stack.pop(); });
    // The list is a by-value copy, so the caller's own list stays as it was.
    actions.append(close);
    auto* card = new ui::DialogCard(title, content, actions);
    card->setObjectName(objectName);
    return stack.push(card);
}

QLabel* makePlainTextLabel(const QString& text, const QString& objectName) {
    auto* label = new QLabel;
    label->setObjectName(objectName);
    // QLabel's default format is guessed from the content, so text that looks like HTML would be
    // rendered as markup.
    label->setTextFormat(Qt::PlainText);
    label->setText(text);
    label->setWordWrap(true);
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    return label;
}

} // namespace submission
