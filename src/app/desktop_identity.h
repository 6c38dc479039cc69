#pragma once

#include <QIcon>
#include <QString>

class QWidget;

// The application's reverse-DNS name: its desktop entry, metainfo and icon are installed under it.
inline const QString applicationId = QStringLiteral(NORTAVEL_APP_ID);

// Ties the application's windows to its desktop entry (docks and Wayland compositors match them
// by this name) and, once the main window has painted its first frame, gives them the
// application's icon.
void applyDesktopIdentity(QWidget* mainWindow);

// The icon drawn for the application, in every size that is installed for menus.
QIcon applicationIcon();
