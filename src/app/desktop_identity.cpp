#include "app/desktop_identity.h"

#include <QApplication>

void applyDesktopIdentity() {
    QGuiApplication::setDesktopFileName(applicationId);
    QApplication::setWindowIcon(applicationIcon());
}

QIcon applicationIcon() {
    QIcon icon;
    for (const int size : {16, 24, 32, 48, 64, 128, 256})
        icon.addFile(QStringLiteral(":/icons/%1x%1/apps/%2.png").arg(size).arg(applicationId),
                     QSize(size, size));
    return icon;
}
