#pragma once

#include <QPointer>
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

// Covers its parent completely with translucent black and a progress indicator at the centre.
// It takes every click and key press, so nothing beneath it can be used while it is there.
class BusyOverlay : public QWidget {
    Q_OBJECT
public:
    explicit BusyOverlay(QWidget* parent);
    ~BusyOverlay() override;

    // The widget that had the focus when the overlay took it, and gets it back.
    QWidget* focusBefore() const { return m_focusBefore; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    bool focusNextPrevChild(bool next) override;

private:
    void coverParent();

    CircularProgressIndicator* m_indicator;
    QPointer<QWidget> m_focusBefore;
};

} // namespace ui
