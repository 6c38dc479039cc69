#pragma once

#include "ui/dimming_layer.h"

#include <QWidget>

#include <functional>

class QVariantAnimation;

namespace ui {

// An indeterminate circular progress indicator in the primary colour, at its default size.
class CircularProgressIndicator : public QWidget {
    Q_OBJECT
public:
    explicit CircularProgressIndicator(QWidget* parent = nullptr);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QVariantAnimation* m_animation;
};

class ActionButton;

// Dims its parent completely, in translucent black with a progress indicator at the centre, so
// that nothing beneath it can be used while it is there. It holds the focus on behalf of the
// control inside its parent that had it, and gives it back when it goes. While it has a cancel
// action, a Cancel button beneath the indicator and Escape run it.
class BusyOverlay : public DimmingLayer {
    Q_OBJECT
public:
    explicit BusyOverlay(QWidget* parent);
    ~BusyOverlay() override;

    // An empty action hides the Cancel button.
    void setCancelAction(std::function<void()> cancel);
    ActionButton* cancelButton() const { return m_cancelButton; }

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    CircularProgressIndicator* m_indicator;
    ActionButton* m_cancelButton;
};

} // namespace ui
