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

ui::ModalLayer* showResultDialog(QWidget* context, const ui::ShownText& urlText) {
    ui::PageStack& stack = ui::PageStack::of(context);
    QPushButton* open =
        ui::makeTextButton(QStringLiteral("Open URL"), QStringLiteral("openUrlButton"));
    // Each press starts its own openUrl, which needs only the text and outlives the dialog.
    QObject::connect(open, &QPushButton::clicked, open,
                     [whole = urlText.whole] { platform::runDetached(openUrl(whole)); });
    return ui::pushDialog(stack, QStringLiteral("resultDialog"), QStringLiteral("Generated URL"),
                          makeContent(urlText), {open});
}

} // namespace submission
