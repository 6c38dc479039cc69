#pragma once

#include "ui/dimming_layer.h"

#include <QWidget>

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

// Dims its parent completely, in translucent black with a progress indicator at the centre, so
// that nothing beneath it can be used while it is there. It holds the focus on behalf of the
// control inside its parent that had it, and gives it back when it goes.
class BusyOverlay : public DimmingLayer {
    Q_OBJECT
public:
    explicit BusyOverlay(QWidget* parent);
    ~BusyOverlay() override;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    CircularProgressIndicator* m_indicator;
};

} // namespace ui
