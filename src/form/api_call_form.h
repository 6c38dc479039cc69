#pragma once

#include <QCoro/QCoroTask>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>

class ApiCallFormState;
class FormScreen;

// What the Submit button runs: the app hands in the submission, so that the form knows nothing
// of where it goes.
using SubmitAction = std::function<QCoro::Task<>(QPointer<ApiCallFormState>)>;

// The countdown form: the screen in the main window's body and the one state behind it.
class ApiCallForm : public QWidget {
    Q_OBJECT
public:
    explicit ApiCallForm(SubmitAction submit, QWidget* parent = nullptr);
    ~ApiCallForm() override;

    ApiCallFormState& state() const { return *m_state; }
    FormScreen& screen() const { return *m_screen; }
    const SubmitAction& submitAction() const { return m_submit; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    std::unique_ptr<ApiCallFormState> createState();

    SubmitAction m_submit;
    FormScreen* m_screen;
    std::unique_ptr<ApiCallFormState> m_state;
    bool m_shownOnce = false;
};
