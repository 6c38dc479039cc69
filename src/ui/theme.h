#pragma once

#include <QColor>

class QApplication;

namespace ui::theme {

// The light theme built from the blue primary swatch.
inline const QColor primary{0x21, 0x96, 0xF3};
inline const QColor onPrimary{Qt::white};
inline const QColor error{0xD3, 0x2F, 0x2F};
inline const QColor surface{Qt::white};
inline const QColor onSurface{0x1F, 0x1F, 0x1F};

// Applies the light theme and the US-English locale to the whole application, whatever the
// desktop's own theme, palette, contrast setting or language.
void apply(QApplication& application);

} // namespace ui::theme
