#pragma once

#include <QColor>
#include <QFont>

class QApplication;

namespace ui::theme {

// The light theme built from the blue primary swatch.
inline const QColor primary{0x21, 0x96, 0xF3};
inline const QColor primaryHovered{0x1E, 0x88, 0xE5};
inline const QColor primaryPressed{0x19, 0x76, 0xD2};
inline const QColor onPrimary{Qt::white};
inline const QColor error{0xD3, 0x2F, 0x2F};
inline const QColor surface{Qt::white};
inline const QColor onSurface{0x1F, 0x1F, 0x1F};
inline const QColor secondaryText{0x61, 0x61, 0x61};
inline const QColor outline{0xBD, 0xBD, 0xBD};
inline const QColor disabledContainer{0xE0, 0xE0, 0xE0};
inline const QColor disabledText{0x9E, 0x9E, 0x9E};

// The height of a text field and of a button, so that they line up.
inline constexpr int controlHeight = 36;

// The font of a title (the app bar's, a dialog's): the given font at 20 pixels, medium weight.
QFont titleFont(QFont font);

// Applies the light theme and the US-English locale to the whole application, whatever the
// desktop's own theme, palette, contrast setting or language.
void apply(QApplication& application);

} // namespace ui::theme
