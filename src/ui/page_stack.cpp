#include "ui/page_stack.h"

#include "ui/accessible_roles.h"
#include "ui/busy_overlay.h"
#include "ui/focus_scope.h"
#include "ui/type_ahead_guard.h"

#include <QKeyEvent>
#include <QMouseEvent>

#include <stdexcept>

namespace ui {

namespace {
// The toolkit's usual modal barrier: black at 54 % opacity.
const QColor barrierColor(0, 0, 0, 138);
const int minimumMargin = 24;

// The control to give the focus back to. The busy overlay holds the focus only for a while, on
// behalf of the control that had it before (Submit, when a result dialog opens).
QWidget* controlWithFocus(QWidget* window) {
    QWidget* focused = window->focusWidget();
    if (auto* overlay = qobject_cast<BusyOverlay*>(focused))
        return overlay->focusBefore();
    return focused;
}
} // namespace

PageStack::PageStack(QWidget* homePage, QWidget* parent)
    : QWidget(parent)
    , m_homePage(homePage) {
    setObjectName(QStringLiteral("pageStack"));
    // Before the window's accessible interface is made: it is kept once made.
    installAccessibleRoles();
    // From the start, so that a layer can tell when the keys it gets were pressed.
    watchInputTimes();
    m_homePage->setParent(this);
}

PageStack::~PageStack() {
    // Whoever still waits for a layer's answer gets none when the window goes away.
    while (ModalLayer* top = topLayer()) {
        m_layers.removeLast();
        top->finish(QVariant());
    }
}

PageStack& PageStack::of(const QWidget* context) {
    for (const QWidget* w = context; w; w = w->parentWidget()) {
        if (auto* stack = qobject_cast<PageStack*>(const_cast<QWidget*>(w)))
            return *stack;
    }
    if (context) {
        if (auto* stack = context->window()->findChild<PageStack*>())
            return *stack;
    }
    throw std::logic_error("The widget is not shown inside a page stack");
}

ModalLayer* PageStack::push(QWidget* content) {
    auto* layer = new ModalLayer(this, content);
    m_layers.append(layer);
    layer->show();
    layer->raise();
    focusFirstWithin(content);
    return layer;
}

void PageStack::pop() {
    if (ModalLayer* top = topLayer())
        top->close();
}

void PageStack::reserveRoomForLayer(QSize contentSize) {
    m_reservedLayerSize = contentSize;
    updateGeometry();
}

int PageStack::layerMargin() {
    return minimumMargin;
}

QSize PageStack::minimumSizeHint() const {
    const QSize home = m_homePage->minimumSizeHint().expandedTo(m_homePage->minimumSize());
    if (m_reservedLayerSize.isEmpty())
        return home;
    return home.expandedTo(m_reservedLayerSize + QSize(2 * minimumMargin, 2 * minimumMargin));
}

bool PageStack::event(QEvent* event) {
    // The home page's minimum changed (a validation message appeared): the window must know.
    if (event->type() == QEvent::LayoutRequest)
        updateGeometry();
    return QWidget::event(event);
}

void PageStack::resizeEvent(QResizeEvent*) {
    m_homePage->setGeometry(rect());
}

void PageStack::remove(ModalLayer* layer) {
    m_layers.removeOne(layer);
}

ModalLayer::ModalLayer(PageStack* stack, QWidget* content)
    : DimmingLayer(stack, barrierColor, controlWithFocus(stack->window()))
    , m_stack(stack)
    , m_content(content)
    , m_contentMinimum(content->minimumSize()) {
    setObjectName(QStringLiteral("modalBarrier"));
    content->setParent(this);
    content->show();
}

void ModalLayer::close(const QVariant& answer) {
    if (m_closed)
        return;
    m_closed = true;
    m_stack->remove(this);
    hide();
    // Give the focus back to where it was when the layer opened, or to the page now on top.
    if (ModalLayer* below = m_stack->topLayer())
        focusFirstWithin(below->content());
    else if (!restoreFocus())
        focusFirstWithin(m_stack->homePage());
    finish(answer);
    deleteLater();
}

void ModalLayer::finish(const QVariant& answer) {
    m_closed = true;
    m_answer = answer;
    // Waiters run now, while the layer still exists; one of them may open another layer.
    const std::vector<std::coroutine_handle<>> waiters = std::exchange(m_waiters, {});
    for (std::coroutine_handle<> waiter : waiters)
        waiter.resume();
}

bool ModalLayer::event(QEvent* event) {
    // The content's size hint changes after it is first placed (style polish, word-wrapped
    // text); without a layout here, that arrives as a layout request and is placed again.
    if (event->type() == QEvent::LayoutRequest)
        placeContent();
    return QWidget::event(event);
}

void ModalLayer::mousePressEvent(QMouseEvent* event) {
    // Clicks that miss the content land on the barrier; a full click there dismisses the layer.
    m_pressedOnBarrier = !m_content->geometry().contains(event->position().toPoint());
    event->accept();
}

void ModalLayer::mouseReleaseEvent(QMouseEvent* event) {
    event->accept();
    if (m_pressedOnBarrier && !m_content->geometry().contains(event->position().toPoint()))
        close();
    m_pressedOnBarrier = false;
}

void ModalLayer::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
        close();
        return;
    }
    // Nothing below the topmost layer takes keys.
    event->accept();
}

void ModalLayer::resizeEvent(QResizeEvent*) {
    placeContent();
}

void ModalLayer::placeContent() {
    const QRect area =
        rect().adjusted(minimumMargin, minimumMargin, -minimumMargin, -minimumMargin);
    // Never larger than the window minus the margins: a content that needs more must shrink or
    // scroll inside. Its own minimum is lowered to fit, or setGeometry would enlarge it again.
    m_content->setMinimumSize(m_contentMinimum.boundedTo(area.size()).expandedTo(QSize(0, 0)));
    QSize size = m_content->sizeHint().expandedTo(m_content->minimumSizeHint());
    size = size.expandedTo(m_content->minimumSize()).boundedTo(m_content->maximumSize());
    size = size.boundedTo(area.size()).expandedTo(QSize(0, 0));
    QRect placed(QPoint(0, 0), size);
    placed.moveCenter(rect().center());
    m_content->setGeometry(placed);
}

} // namespace ui
