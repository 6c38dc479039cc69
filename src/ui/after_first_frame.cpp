#include "ui/after_first_frame.h"

#include <QEvent>
#include <QTimer>
#include <QWidget>

#include <chrono>

namespace ui {

namespace {

// The window system shows a frame some time after the window sends it, and on a machine with
// few cores, work started at once would compete with it for one.
constexpr std::chrono::milliseconds momentAfterFrame(100);

class AfterFirstFrame : public QObject {
public:
    AfterFirstFrame(QWidget* window, std::function<void()> work)
        : QObject(window)
        , m_work(std::move(work)) {
        window->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint) {
            watched->removeEventFilter(this);
            QTimer::singleShot(momentAfterFrame, this, [this] {
                m_work();
                deleteLater();
            });
        }
        return false;
    }

private:
    std::function<void()> m_work;
};

} // namespace

void afterFirstFrame(QWidget* window, std::function<void()> work) {
    new AfterFirstFrame(window, std::move(work));
}

} // namespace ui
