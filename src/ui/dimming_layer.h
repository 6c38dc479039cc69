#pragma once

#include <QColor>
#include <QPointer>
#include <QWidget>

namespace ui {

// A cover over the whole of its parent, in a translucent colour that dims what lies beneath. It
// follows the parent's size, takes every click and key press, keeps Tab among its own children,
// and can give the focus back to the control that had it when the layer came.
class DimmingLayer : public QWidget {
    Q_OBJECT
public:
    // The control that had the focus when the layer came.
    QWidget* focusBefore() const { return m_focusBefore; }

protected:
    DimmingLayer(QWidget* parent, const QColor& dimColor, QWidget* focusBefore);

    // Gives the focus back to the control that had it, if that control is still shown and
    // enabled. False when it is not.
    bool restoreFocus();

    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    bool focusNextPrevChild(bool next) override;

private:
    QColor m_dimColor;
    QPointer<QWidget> m_focusBefore;
};

} // namespace ui
