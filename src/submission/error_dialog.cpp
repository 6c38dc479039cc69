#include "submission/error_dialog.h"

#include "submission/dialog_layer.h"
#include "submission/json_text.h"
#include "ui/page_stack.h"

#include <QLabel>

namespace submission {

ui::ModalLayer* showErrorDialog(QWidget* context, QJsonValue error) {
    ui::PageStack& stack = ui::PageStack::of(context);
    const QString text = error.isString() ? error.toString() : compactJsonText(error);
    return pushDialogWithClose(stack, QStringLiteral("errorDialog"), QStringLiteral("Error"),
                               makePlainTextLabel(text, QStringLiteral("errorText")), {});
}

} // namespace submission
