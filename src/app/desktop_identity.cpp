#include "app/desktop_identity.h"

#include "ui/after_first_frame.h"

#include <QApplication>

void applyDesktopIdentity(QWidget* window) {
    QGuiApplication::setDesktopFileName(applicationId);
    // Reading the icon's images, and the image plugins that come with them, would hold the first
    // frame back by about a tenth of the start-up time.
    ui::afterFirstFrame(window, [] { QApplication::setWindowIcon(applicationIcon()); });
}

QIcon applicationIcon() {
    QIcon icon;
    for (const int size : {16, 24, 32, 48, 64, 128, 256})
        icon.addFile(QStringLiteral(":/icons/%1x%1/apps/%2.png").arg(size).arg(applicationId),
                     QSize(size, size));
    return icon;
}
