#include "ui/dialog_layer.h"

#include "ui/dialog_card.h"
#include "ui/page_stack.h"
#include "ui/selectable_text.h"

#include <QLabel>
#include <QLocale>
#include <QPushButton>
#include <QVBoxLayout>

namespace ui {

ModalLayer* pushDialog(PageStack& stack, const QString& objectName, const QString& title,
                       QWidget* content, QList<QPushButton*> actions) {
    QPushButton* close = makeTextButton(QStringLiteral("Close"), QStringLiteral("closeButton"));
    // Because of this the list is never empty below, and Close gets the focus when the caller
    // gives no actions.
    actions.append(close);
    auto* card = new DialogCard(title, content, actions);
    card->setObjectName(objectName);
    // The push moves the focus to the first control inside the card, so the focus is chosen after
    // it.
    ModalLayer* layer = stack.push(card);
    // With the layer as context, the connection goes when the layer does.
    QObject::connect(close, &QPushButton::clicked, layer, [layer] { layer->close(); });
    // As in any dialog, the keys go to its actions first; Tab reaches the text.
    actions.first()->setFocus(Qt::OtherFocusReason);
    return layer;
}

DialogContent makeDialogContent(const QString& objectName) {
    auto* content = new QWidget;
    content->setObjectName(objectName);
    // Maximum lets the content shrink but not grow taller than its size hint.
    content->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Maximum);
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    return {content, column};
}

QLabel* makePlainTextLabel(const QString& text, const QString& objectName) {
    auto* label = new QLabel;
    label->setObjectName(objectName);
    label->setTextFormat(Qt::PlainText);
    label->setText(text);
    label->setWordWrap(true);
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    return label;
}

void addDialogText(QVBoxLayout* column, const ShownText& text, const QString& objectName,
                   const QString& accessibleName, bool bold) {
    auto* view = new SelectableText(text);
    view->setObjectName(objectName);
    view->setAccessibleName(accessibleName);
    if (bold) {
        QFont font = view->font();
        font.setWeight(QFont::Bold);
        view->setFont(font);
    }
    column->addWidget(view);
    if (const qsizetype hidden = view->hiddenCharacters(); hidden > 0) {
        const QString note =
            hidden == 1
                ? QStringLiteral("1 character not shown")
                : QStringLiteral("%1 characters not shown").arg(QLocale().toString(qint64(hidden)));
        column->addWidget(makePlainTextLabel(note, QStringLiteral("hiddenCharactersNote")));
    }
}

} // namespace ui
