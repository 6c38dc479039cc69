#pragma once

#include <QWidget>

#include <memory>

class ApiCallFormState;
class FormScreen;

// The countdown form: the screen in the main window's body and the one state behind it.
class ApiCallForm : public QWidget {
    Q_OBJECT
public:
    explicit ApiCallForm(QWidget* parent = nullptr);
    ~ApiCallForm() override;

    ApiCallFormState& state() const { return *m_state; }
    FormScreen& screen() const { return *m_screen; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    std::unique_ptr<ApiCallFormState> createState();

    FormScreen* m_screen;
    std::unique_ptr<ApiCallFormState> m_state;
    bool m_shownOnce = false;
};
