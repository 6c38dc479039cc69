#pragma once

#include <QScrollArea>

namespace ui {

// Shows a page that may be taller than the room for it: it scrolls up and down, never sideways,
// and keeps the control with the keyboard focus in view, with its field's caption and message,
// also when the page grows beneath it. It is no stop of its own for Tab.
class ScrollingPage : public QScrollArea {
    Q_OBJECT
public:
    explicit ScrollingPage(QWidget* page, QWidget* parent = nullptr);

    // As narrow as the page's own minimum beside a scroll bar; as short as a scroll area can be.
    QSize minimumSizeHint() const override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void keepInView(QWidget* focused);
};

} // namespace ui
