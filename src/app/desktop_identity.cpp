#include "app/desktop_identity.h"

#include <QApplication>
#include <QEvent>
#include <QTimer>
#include <QWidget>

namespace {

// Gives the application its icon once the window has painted its first frame: reading the icon's
// images, and the image plugins that come with them, would otherwise hold that frame back by
// about a tenth of the start-up time.
class IconAfterFirstFrame : public QObject {
public:
    explicit IconAfterFirstFrame(QWidget* window)
        : QObject(window) {
        window->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint) {
            watched->removeEventFilter(this);
            // A turn later, when the frame is on screen.
            QTimer::singleShot(0, this, [this] {
                QApplication::setWindowIcon(applicationIcon());
                deleteLater();
            });
        }
        return false;
    }
};

} // namespace

void applyDesktopIdentity(QWidget* window) {
    QGuiApplication::setDesktopFileName(applicationId);
    new IconAfterFirstFrame(window);
}

QIcon applicationIcon() {
    QIcon icon;
    for (const int size : {16, 24, 32, 48, 64, 128, 256})
        icon.addFile(QStringLiteral(":/icons/%1x%1/apps/%2.png").arg(size).arg(applicationId),
                     QSize(size, size));
    return icon;
}
