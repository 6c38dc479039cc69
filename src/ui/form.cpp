/*
 * Validates and saves a group of labelled text fields. Calls go from the key to the form bound to
 * it, and from there to each field in the order added. Saving runs no validators, so a caller that
 * wants only valid text saved calls validate first.
 */
#include "ui/form.h"

#include "ui/theme.h"

#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QVBoxLayout>

namespace ui {

bool FormKey::validate() const {
    // Before a form is bound, or after it is deleted, the pointer is null and the answer is false.
    return m_form && m_form->validate();
}

void FormKey::save() const {
    if (m_form)
        m_form->save();
}

Form::Form(QWidget* parent)
    : QWidget(parent) {
    setObjectName(QStringLiteral("form"));
}

void Form::addField(FormField* field) {
    // The list does not own the field, which must live as long as the form is used.
    m_fields.append(field);
}

bool Form::validate() {
    bool valid = true;
    // The field is asked before `valid` is looked at; the other way round, the first failure would
    // skip the remaining validators and leave their messages out of date.
    for (FormField* field : std::as_const(m_fields))
        valid = field->validate() && valid;
    return valid;
}

void Form::save() {
    for (FormField* field : std::as_const(m_fields))
        field->save();
}

FormField::FormField(const QString& label, Mode mode, QWidget* parent)
    : QWidget(parent)
    , m_lineEdit(new QLineEdit(this))
    , m_errorLabel(new QLabel(this)) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(4);

    auto* caption = new QLabel(label, this);
    caption->setObjectName(QStringLiteral("caption"));
    caption->setBuddy(m_lineEdit);
    QPalette captionPalette = caption->palette();
    captionPalette.setColor(QPalette::WindowText, theme::secondaryText);
    caption->setPalette(captionPalette);
    layout->addWidget(caption);

    m_lineEdit->setAccessibleName(label);
    m_lineEdit->setMinimumHeight(theme::controlHeight);
    layout->addWidget(m_lineEdit);

    m_errorLabel->setObjectName(QStringLiteral("errorText"));
    QPalette errorPalette = m_errorLabel->palette();
    errorPalette.setColor(QPalette::WindowText, theme::error);
    m_errorLabel->setPalette(errorPalette);
    m_errorLabel->hide();
    layout->addWidget(m_errorLabel);

    if (mode == Mode::TapAction) {
        m_lineEdit->setReadOnly(true);
        m_lineEdit->setCursor(Qt::PointingHandCursor);
        m_lineEdit->installEventFilter(this);
    }
}

QString FormField::text() const {
    return m_lineEdit->text();
}

void FormField::setText(const QString& text) {
    // Even equal text, once set, would move the cursor to the end and clear the undo history.
    if (m_lineEdit->text() != text)
        m_lineEdit->setText(text);
}

QString FormField::errorText() const {
    // Asks isHidden because isVisible is also false while a parent is not shown, which would lose
    // the message.
    return m_errorLabel->isHidden() ? QString() : m_errorLabel->text();
}

bool FormField::validate() {
    // A field without a validator is valid. Only the presence of a message counts, so an empty
    // string still fails.
    const std::optional<QString> message = m_validator ? m_validator(text()) : std::nullopt;
    m_errorLabel->setText(message.value_or(QString()));
    m_errorLabel->setVisible(message.has_value());
    return !message.has_value();
}

void FormField::save() {
    if (m_saveHook)
        m_saveHook(text());
}

bool FormField::eventFilter(QObject* watched, QEvent* event) {
    if (watched != m_lineEdit)
        return false;
    if (event->type() == QEvent::MouseButtonRelease) {
        // A release counts only with the left button and inside the field, so dragging off it
        // cancels the tap.
        auto* mouse = static_cast<QMouseEvent*>(event);
        if (mouse->button() == Qt::LeftButton &&
            m_lineEdit->rect().contains(mouse->position().toPoint()))
            tap();
        return true;
    }
    if (event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key == Qt::Key_Space || key == Qt::Key_Return || key == Qt::Key_Enter) {
            tap();
            // Used up here, so the key does not go on to the line edit or its parents.
            return true;
        }
    }
    return false;
}

void FormField::tap() {
    if (m_tapAction) {
        // The action may rebuild the screen and replace this handler; keep it alive while it runs.
        const TapAction action = m_tapAction;
        action();
    }
}

} // namespace ui
