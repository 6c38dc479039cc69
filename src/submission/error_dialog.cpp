#include "submission/error_dialog.h"

#include "submission/dialog_layer.h"
#include "submission/json_text.h"
#include "ui/page_stack.h"

#include <QVBoxLayout>

namespace submission {

ui::ModalLayer* showErrorDialog(QWidget* context, QJsonValue error) {
    ui::PageStack& stack = ui::PageStack::of(context);
    const QString text = error.isString() ? error.toString() : compactJsonText(error);
    QWidget* content = makeDialogContent(QStringLiteral("errorContent"));
    addDialogText(static_cast<QVBoxLayout*>(content->layout()), text, QStringLiteral("errorText"));
    return pushDialogWithClose(stack, QStringLiteral("errorDialog"), QStringLiteral("Error"),
                               content, {});
}

} // namespace submission
