#include "ui/theme.h"

#include <QApplication>
#include <QLocale>
#include <QPalette>
#include <QStyleFactory>

namespace ui::theme {

namespace {

QPalette lightPalette() {
    const QColor background(0xFA, 0xFA, 0xFA);
    const QColor disabledText(0x9E, 0x9E, 0x9E);
    QPalette palette;
    palette.setColor(QPalette::Window, background);
    palette.setColor(QPalette::WindowText, onSurface);
    palette.setColor(QPalette::Base, surface);
    palette.setColor(QPalette::AlternateBase, QColor(0xF5, 0xF5, 0xF5));
    palette.setColor(QPalette::Text, onSurface);
    palette.setColor(QPalette::PlaceholderText, QColor(0x75, 0x75, 0x75));
    palette.setColor(QPalette::Button, QColor(0xF0, 0xF0, 0xF0));
    palette.setColor(QPalette::ButtonText, onSurface);
    palette.setColor(QPalette::BrightText, onPrimary);
    palette.setColor(QPalette::Highlight, primary);
    palette.setColor(QPalette::HighlightedText, onPrimary);
    palette.setColor(QPalette::Link, primary);
    palette.setColor(QPalette::ToolTipBase, QColor(0x61, 0x61, 0x61));
    palette.setColor(QPalette::ToolTipText, onPrimary);
    palette.setColor(QPalette::Light, Qt::white);
    palette.setColor(QPalette::Midlight, QColor(0xE0, 0xE0, 0xE0));
    palette.setColor(QPalette::Mid, QColor(0xBD, 0xBD, 0xBD));
    palette.setColor(QPalette::Dark, QColor(0x9E, 0x9E, 0x9E));
    palette.setColor(QPalette::Shadow, QColor(0x42, 0x42, 0x42));
    for (auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        palette.setColor(QPalette::Disabled, role, disabledText);
    return palette;
}

const char* styleSheet = R"(
QLineEdit {
    background: white; border: 1px solid #BDBDBD; border-radius: 4px; padding: 4px 8px;
}
QLineEdit:focus { border: 2px solid #2196F3; padding: 3px 7px; }
QPushButton[raisedButton="true"] {
    background: #2196F3; color: white; border: none; border-radius: 4px;
    padding: 8px 16px; font-weight: 500;
}
QPushButton[raisedButton="true"]:hover { background: #1E88E5; }
QPushButton[raisedButton="true"]:pressed { background: #1976D2; }
QPushButton[raisedButton="true"]:focus { background: #1976D2; }
QPushButton[raisedButton="true"]:disabled { background: #E0E0E0; color: #9E9E9E; }
QPushButton[textButton="true"] {
    background: transparent; color: #2196F3; border: none; border-radius: 4px;
    padding: 8px 12px; font-weight: 500;
}
QPushButton[textButton="true"]:hover { background: rgba(33, 150, 243, 20); }
QPushButton[textButton="true"]:focus { background: rgba(33, 150, 243, 31); }
QPushButton[textButton="true"]:pressed { background: rgba(33, 150, 243, 40); }
)";

} // namespace

void apply(QApplication& application) {
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    application.setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    application.setPalette(lightPalette());
    application.setStyleSheet(QString::fromLatin1(styleSheet));
}

} // namespace ui::theme
