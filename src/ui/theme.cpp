/*
 * Gives the whole application one fixed light look. apply() sets the default locale, then a
 * Fusion-based style, a palette and a style sheet. The palette colours what the style paints by
 * itself, while the sheet covers line edits and the buttons that carry a raisedButton or
 * textButton property. Both draw on the header's colour constants, so a change there reaches both.
 */
#include "ui/theme.h"

#include "ui/month_arrow_icon.h"

#include <QApplication>
#include <QCalendarWidget>
#include <QLocale>
#include <QPalette>
#include <QProxyStyle>
#include <QStyleFactory>

namespace ui::theme {

namespace {

QPalette lightPalette() {
    const QColor background(0xFA, 0xFA, 0xFA);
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
    palette.setColor(QPalette::ToolTipBase, secondaryText);
    palette.setColor(QPalette::ToolTipText, onPrimary);
    palette.setColor(QPalette::Light, Qt::white);
    palette.setColor(QPalette::Midlight, disabledContainer);
    palette.setColor(QPalette::Mid, outline);
    palette.setColor(QPalette::Dark, disabledText);
    palette.setColor(QPalette::Shadow, QColor(0x42, 0x42, 0x42));
    // setColor() without a group writes every group, so the disabled colours must come after the
    // general ones or they would be overwritten.
    for (auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        palette.setColor(QPalette::Disabled, role, disabledText);
    return palette;
}

// Gives the form #rrggbb, which drops any alpha; a translucent colour needs the overload below.
QString css(const QColor& color) {
    return color.name();
}

// The colour at the given opacity, out of 255.
QString css(const QColor& color, int alpha) {
    return QStringLiteral("rgba(%1, %2, %3, %4)")
        .arg(color.red())
        .arg(color.green())
        .arg(color.blue())
        .arg(alpha);
}

// Arguments fill the placeholders by position, so %9 to %11 are the primary colour at 20, 31 and
// 40 out of 255. A focused line edit trades padding for border (1 + 4 and 2 + 3 pixels, 1 + 8 and
// 2 + 7), so its text stays put. Among rules that match equally the later one wins: a focused text
// button still shows its pressed colour.
QString styleSheet() {
    return QStringLiteral(R"(
QLineEdit {
    background: %1; border: 1px solid %2; border-radius: 4px; padding: 4px 8px;
}
QLineEdit:focus { border: 2px solid %3; padding: 3px 7px; }
QPushButton[raisedButton="true"] {
    background: %3; color: %4; border: none; border-radius: 4px;
    padding: 8px 16px; font-weight: 500;
}
QPushButton[raisedButton="true"]:hover { background: %5; }
QPushButton[raisedButton="true"]:pressed { background: %6; }
QPushButton[raisedButton="true"]:focus { background: %6; }
QPushButton[raisedButton="true"]:disabled { background: %7; color: %8; }
QPushButton[textButton="true"] {
    background: transparent; color: %3; border: none; border-radius: 4px;
    padding: 8px 12px; font-weight: 500;
}
QPushButton[textButton="true"]:hover { background: %9; }
QPushButton[textButton="true"]:focus { background: %10; }
QPushButton[textButton="true"]:pressed { background: %11; }
)")
        .arg(css(surface), css(outline), css(primary), css(onPrimary), css(primaryHovered),
             css(primaryPressed), css(disabledContainer), css(disabledText), css(primary, 20),
             css(primary, 31), css(primary, 40));
}

// Fusion, with the calendar's month arrows drawn by the app: the icon theme's arrows differ from
// each other in shape and colour, some are hard to see on the calendar's header, and looking
// them up reads the theme's index.
class AppStyle : public QProxyStyle {
public:
    // The proxy takes ownership of the Fusion style it is given.
    AppStyle()
        : QProxyStyle(QStyleFactory::create(QStringLiteral("Fusion"))) {}

    QIcon standardIcon(StandardPixmap icon, const QStyleOption* option,
                       const QWidget* widget) const override {
        // The cast yields null for a null widget too, so a lookup that names no calendar gets
        // Fusion's icon.
        if (qobject_cast<const QCalendarWidget*>(widget) &&
            (icon == SP_ArrowLeft || icon == SP_ArrowRight))
            return monthArrowIcon(icon == SP_ArrowLeft ? Qt::LeftArrow : Qt::RightArrow);
        return QProxyStyle::standardIcon(icon, option, widget);
    }
};

} // namespace

void apply(QApplication& application) {
    // Widgets take up the default locale when they are constructed, so this has to run before they
    // are built.
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    application.setStyle(new AppStyle);
    application.setPalette(lightPalette());
    application.setStyleSheet(styleSheet());
}

// The pixel size replaces a point size set on the font; the family is kept.
QFont titleFont(QFont font) {
    font.setPixelSize(20);
    font.setWeight(QFont::Medium);
    return font;
}

} // namespace ui::theme
