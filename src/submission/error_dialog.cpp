#include "submission/error_dialog.h"

#include "ui/dialog_layer.h"
#include "ui/page_stack.h"
#include "ui/selectable_text.h"

namespace submission {

ui::ModalLayer* showErrorDialog(QWidget* context, const QString& text) {
    ui::PageStack& stack = ui::PageStack::of(context);
    const ui::DialogContent content = ui::makeDialogContent(QStringLiteral("errorContent"));
    ui::addDialogText(content.column, ui::shownText(text), QStringLiteral("errorText"),
                      QStringLiteral("Error message"));
    return ui::pushDialog(stack, QStringLiteral("errorDialog"), QStringLiteral("Error"),
                          content.widget, {});
}

} // namespace submission
