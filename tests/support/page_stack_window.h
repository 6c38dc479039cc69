#pragma once

#include <QWidget>

#include <memory>

namespace ui {
class PageStack;
}

// The layers open on the stack, as the user sees them: a closed layer is hidden at once and
// deleted later.
int openLayerCount(const ui::PageStack& stack);

// A top-level window built like the application's: a page stack whose bottom page is a plain
// home page, so dialogs and pickers can be opened from `homePage()`.
class PageStackWindow {
public:
    PageStackWindow();
    ~PageStackWindow();

    // Shows the window and waits until it is exposed and active; false when that fails.
    bool showAndWait();

    QWidget* window() const { return m_window.get(); }
    ui::PageStack* stack() const { return m_stack; }
    QWidget* homePage() const { return m_homePage; }

private:
    std::unique_ptr<QWidget> m_window;
    ui::PageStack* m_stack;
    QWidget* m_homePage;
};
