#include "form/api_call_form.h"

#include "form/api_call_form_state.h"
#include "form/clock.h"
#include "form/form_screen.h"
#include "ui/form.h"
#include "ui/scrolling_page.h"

#include <QLineEdit>
#include <QVBoxLayout>

ApiCallForm::ApiCallForm(SubmitAction submit, QWidget* parent)
    : QWidget(parent)
    , m_submit(std::move(submit))
    , m_screen(new FormScreen(this)) {
    setObjectName(QStringLiteral("apiCallForm"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    // On a short screen (a laptop at 200 %) the form scrolls rather than leave Submit off it.
    layout->addWidget(new ui::ScrollingPage(m_screen, this));
    m_state = createState();
    m_state->build();
}

// Defined here, where ApiCallFormState is a complete type, as the unique_ptr needs to delete it.
ApiCallForm::~ApiCallForm() = default;

std::unique_ptr<ApiCallFormState> ApiCallForm::createState() {
    auto state = std::make_unique<ApiCallFormState>(*this);
    // The time keeps its default, so a new form starts at 00:00.
    state->selectedDate = oneDayFromNow();
    return state;
}

void ApiCallForm::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // The user can type a name as soon as the window opens.
    if (!m_shownOnce) {
        // Only the first showing moves the focus; a later one leaves it where the user had it.
        m_shownOnce = true;
        m_screen->nameField->lineEdit()->setFocus(Qt::OtherFocusReason);
    }
}
