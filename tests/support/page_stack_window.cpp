#include "page_stack_window.h"

#include "app_window.h"

#include "platform/unhandled_error.h"
#include "ui/notice_bar.h"
#include "ui/page_stack.h"
#include "ui/theme.h"

#include <QApplication>
#include <QTest>
#include <QVBoxLayout>

#include <algorithm>

int openLayerCount(const ui::PageStack& stack) {
    const QList<ui::ModalLayer*> layers =
        stack.findChildren<ui::ModalLayer*>(Qt::FindDirectChildrenOnly);
    return static_cast<int>(
        std::count_if(layers.begin(), layers.end(),
                      [](const ui::ModalLayer* layer) { return !layer->isHidden(); }));
}

PageStackWindow::PageStackWindow()
    : m_window(std::make_unique<QWidget>())
    , m_homePage(new QWidget) {
    ui::theme::apply(*qApp);
    // As the app does at start: failures that escape show in the window's notice.
    platform::setNoticeShower(&ui::NoticeBar::showInWindows);
    m_window->setObjectName(QStringLiteral("testWindow"));
    m_homePage->setObjectName(QStringLiteral("homePage"));
    auto* layout = new QVBoxLayout(m_window.get());
    layout->setContentsMargins(0, 0, 0, 0);
    // The window is the stack's parent and deletes it, so the plain pointer must not outlive the
    // window.
    m_stack = new ui::PageStack(m_homePage, m_window.get());
    layout->addWidget(m_stack);
    m_window->resize(480, 640);
}

PageStackWindow::~PageStackWindow() = default;

bool PageStackWindow::showAndWait() {
    return showActiveWindow(m_window.get());
}
