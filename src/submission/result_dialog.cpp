#include "submission/result_dialog.h"

#include "submission/dialog_layer.h"
#include "submission/open_url.h"
#include "ui/detached_task.h"
#include "ui/dialog_card.h"
#include "ui/page_stack.h"

#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace submission {

namespace {

QWidget* makeContent(const QString& urlText) {
    auto* content = new QWidget;
    content->setObjectName(QStringLiteral("resultContent"));
    content->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Maximum);
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);

    column->addWidget(
        makePlainTextLabel(QStringLiteral("Here is your URL:"), QStringLiteral("urlIntro")));

    QLabel* url = makePlainTextLabel(urlText, QStringLiteral("urlText"));
    QFont bold = url->font();
    bold.setWeight(QFont::Bold);
    url->setFont(bold);
    // Selectable so that the user can copy the URL.
    url->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    column->addWidget(url);
    return content;
}

} // namespace

ui::ModalLayer* showResultDialog(QWidget* context, QString urlText) {
    ui::PageStack& stack = ui::PageStack::of(context);
    QPushButton* open =
        ui::makeTextButton(QStringLiteral("Open URL"), QStringLiteral("openUrlButton"));
    // Each press starts its own openUrl, which needs only the text and outlives the dialog.
    QObject::connect(open, &QPushButton::clicked, open,
                     [urlText] { ui::runDetached(openUrl(urlText)); });
    return pushDialogWithClose(stack, QStringLiteral("resultDialog"),
                               QStringLiteral("Generated URL"), makeContent(urlText), {open});
}

} // namespace submission
