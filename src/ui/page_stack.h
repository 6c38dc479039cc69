#pragma once

#include "ui/dimming_layer.h"

#include <QList>
#include <QVariant>
#include <QWidget>

#include <coroutine>
#include <vector>

namespace ui {

class ModalLayer;

// The window's stack of pages: the home page at the bottom, modal layers (dialogs, pickers)
// above it. Each layer covers the whole window with a darkened barrier; only the topmost layer
// takes input, and a click on its barrier or Escape removes it.
class PageStack : public QWidget {
    Q_OBJECT
public:
    explicit PageStack(QWidget* homePage, QWidget* parent = nullptr);
    ~PageStack() override;

    // The stack that holds the given widget, or the stack of its window. Never null for a
    // widget that is shown in a window built around a PageStack; throws otherwise.
    static PageStack& of(const QWidget* context);

    // Puts the content on top of the stack and returns at once; the layer owns the content.
    ModalLayer* push(QWidget* content);
    // Removes the topmost layer without an answer, as its cancel or close action would.
    void pop();

    ModalLayer* topLayer() const { return m_layers.isEmpty() ? nullptr : m_layers.last(); }
    QWidget* homePage() const { return m_homePage; }

    // Keeps the stack large enough for a layer whose content needs this size, margins included,
    // so that such content (a picker) always shows in full. Content that is larger anyway is
    // given the window minus the margins, never more.
    void reserveRoomForLayer(QSize contentSize);
    QSize reservedRoomForLayer() const { return m_reservedLayerSize; }
    // Room around a layer's content, on every side.
    static int layerMargin();

    // The home page's minimum, grown to the reserved room for a layer.
    QSize minimumSizeHint() const override;

protected:
    bool event(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void remove(ModalLayer* layer);

    QWidget* m_homePage;
    QList<ModalLayer*> m_layers;
    QSize m_reservedLayerSize;
    friend class ModalLayer;
};

// One modal layer: a darkened barrier over the whole window with the content centred on it. When
// it closes, the focus goes back to the control that had it when the layer opened.
class ModalLayer : public DimmingLayer {
    Q_OBJECT
public:
    QWidget* content() const { return m_content; }

    // Removes this layer from its stack with the given answer (an invalid QVariant for none).
    void close(const QVariant& answer = {});

    // Awaits the layer's answer: resumes as soon as the layer leaves the stack, in any way.
    class Answer {
    public:
        explicit Answer(ModalLayer* layer)
            : m_layer(layer) {}
        bool await_ready() const noexcept { return m_layer->m_closed; }
        void await_suspend(std::coroutine_handle<> waiter) { m_layer->m_waiters.push_back(waiter); }
        QVariant await_resume() const { return m_layer->m_answer; }

    private:
        ModalLayer* m_layer;
    };
    Answer answer() { return Answer(this); }

protected:
    bool event(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    ModalLayer(PageStack* stack, QWidget* content);
    void placeContent();

    void finish(const QVariant& answer);

    PageStack* m_stack;
    QWidget* m_content;
    // The content's own minimum size, as it was when pushed.
    QSize m_contentMinimum;
    QVariant m_answer;
    std::vector<std::coroutine_handle<>> m_waiters;
    bool m_pressedOnBarrier = false;
    bool m_closed = false;
    friend class PageStack;
};

} // namespace ui
