#include "submission/result_dialog.h"

#include "platform/detached_task.h"
#include "submission/open_url.h"
#include "ui/dialog_card.h"
#include "ui/dialog_layer.h"
#include "ui/page_stack.h"
#include "ui/selectable_text.h"

#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace submission {

namespace {

QWidget* makeContent(const ui::ShownText& urlText) {
    const ui::DialogContent content = ui::makeDialogContent(QStringLiteral("resultContent"));
    content.column->addWidget(
        ui::makePlainTextLabel(QStringLiteral("Here is your URL:"), QStringLiteral("urlIntro")));

    ui::addDialogText(content.column, urlText, QStringLiteral("urlText"), QStringLiteral("URL"),
                      true);
    return content.widget;
}

} // namespace

ui::ModalLayer* showResultDialog(QWidget* context, const http::CheckedText& urlText) {
    ui::PageStack& stack = ui::PageStack::of(context);
    QPushButton* open =
        ui::makeTextButton(QStringLiteral("Open URL"), QStringLiteral("openUrlButton"));
    // Each press starts its own openUrl, which needs only the text and outlives the dialog. The
    // dialog holds the body's bytes alone, and its whole text is made only for that press.
    QObject::connect(open, &QPushButton::clicked, open,
                     [urlText] { platform::runDetached(openUrl(urlText.toString())); });
    QString shown = urlText.first(ui::SelectableText::maxShownCharacters);
    const qsizetype hidden = urlText.characters() - ui::codePoints(shown);
    return ui::pushDialog(stack, QStringLiteral("resultDialog"), QStringLiteral("Generated URL"),
                          makeContent({std::move(shown), hidden}), {open});
}

} // namespace submission
