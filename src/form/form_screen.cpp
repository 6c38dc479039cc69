#include "form/form_screen.h"

#include "form/single_line_text.h"
#include "ui/action_button.h"
#include "ui/busy_overlay.h"
#include "ui/form.h"

#include <QLineEdit>
#include <QVBoxLayout>

#include <limits>

namespace {
const int margin = 16;
const int fieldSpacing = 8;
const int buttonGap = 16;

ui::FormField* addField(ui::Form* form, QVBoxLayout* column, const QString& label,
                        ui::FormField::Mode mode, const QString& objectName) {
    auto* field = new ui::FormField(label, mode, form);
    field->setObjectName(objectName);
    // Only editable fields have their line edit adjusted; Date and Time get their text from the
    // program.
    if (mode == ui::FormField::Mode::Editable) {
        // No length limit (QLineEdit cuts at 32,767 characters by default), and one line only.
        field->lineEdit()->setMaxLength(std::numeric_limits<int>::max());
        // The line edit does not own its validator, but as its parent it deletes it.
        field->lineEdit()->setValidator(new SingleLineValidator(field->lineEdit()));
    }
    // The gap goes before each field except the first, so the column starts flush with the top of
    // the form.
    if (column->count() > 0)
        column->addSpacing(fieldSpacing);
    column->addWidget(field);
    form->addField(field);
    return field;
}
} // namespace

FormScreen::FormScreen(QWidget* parent)
    : QWidget(parent)
    , m_formArea(new QWidget(this)) {
    setObjectName(QStringLiteral("formScreen"));
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(margin, margin, margin, margin);
    outer->addWidget(m_formArea);
    m_formArea->setObjectName(QStringLiteral("formArea"));

    auto* areaLayout = new QVBoxLayout(m_formArea);
    areaLayout->setContentsMargins(0, 0, 0, 0);
    // Made before the fields and the button, which take it as their parent.
    form = new ui::Form(m_formArea);
    areaLayout->addWidget(form);

    auto* column = new QVBoxLayout(form);
    column->setContentsMargins(0, 0, 0, 0);
    // The layout adds no spacing of its own; the gaps are exactly those added with addSpacing().
    column->setSpacing(0);
    nameField = addField(form, column, QStringLiteral("Name"), ui::FormField::Mode::Editable,
                         QStringLiteral("nameField"));
    dateField = addField(form, column, QStringLiteral("Date"), ui::FormField::Mode::TapAction,
                         QStringLiteral("dateField"));
    timeField = addField(form, column, QStringLiteral("Time"), ui::FormField::Mode::TapAction,
                         QStringLiteral("timeField"));
    messageField = addField(form, column, QStringLiteral("Message"), ui::FormField::Mode::Editable,
                            QStringLiteral("messageField"));
    column->addSpacing(buttonGap);
    submitButton = new ui::ActionButton(QStringLiteral("Submit"), form);
    submitButton->setObjectName(QStringLiteral("submitButton"));
    column->addWidget(submitButton);
    // Takes up the spare height, so that the fields and the button stay together at the top.
    column->addStretch(1);
}

void FormScreen::setBusy(bool busy, std::function<void()> cancel) {
    if (busy && !m_busyOverlay)
        m_busyOverlay = new ui::BusyOverlay(m_formArea);
    else if (!busy && m_busyOverlay)
        delete m_busyOverlay;
    if (m_busyOverlay)
        m_busyOverlay->setCancelAction(std::move(cancel));
}
