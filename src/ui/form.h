#pragma once

#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>

class QLabel;
class QLineEdit;

namespace ui {

class Form;
class FormField;

// Reaches the form on screen; the state keeps it and the form binds itself to it.
class FormKey {
public:
    // Runs every field's validator, all of them, in field order. True when none gave a message.
    bool validate() const;
    // Calls every field's save hook with the field's current text, in field order.
    void save() const;

private:
    QPointer<Form> m_form;
    friend class Form;
};

// Groups the fields of one form. Validation only runs when asked for through the key.
class Form : public QWidget {
    Q_OBJECT
public:
    explicit Form(QWidget* parent = nullptr);

    void bind(FormKey& key) { key.m_form = this; }
    void addField(FormField* field);

    bool validate();
    void save();

private:
    QList<FormField*> m_fields;
};

// A labelled single-line field with an optional validator and save hook. A TapAction field
// cannot be typed into; a click, Space or Enter on it runs its tap action instead.
class FormField : public QWidget {
    Q_OBJECT
public:
    using Validator = std::function<std::optional<QString>(const QString& text)>;
    using SaveHook = std::function<void(const QString& text)>;
    using TapAction = std::function<void()>;

    // Editable: the user types the text. TapAction: a click runs the tap action.
    enum class Mode { Editable, TapAction };

    FormField(const QString& label, Mode mode, QWidget* parent = nullptr);

    QString text() const;
    void setText(const QString& text);
    QString errorText() const;
    QLineEdit* lineEdit() const { return m_lineEdit; }

    void setValidator(Validator validator) { m_validator = std::move(validator); }
    void setSaveHook(SaveHook hook) { m_saveHook = std::move(hook); }
    void setTapAction(TapAction action) { m_tapAction = std::move(action); }

    // Shows the validator's message beneath the field until the next validation.
    bool validate();
    void save();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void tap();

    QLineEdit* m_lineEdit;
    QLabel* m_errorLabel;
    Validator m_validator;
    SaveHook m_saveHook;
    TapAction m_tapAction;
};

} // namespace ui
