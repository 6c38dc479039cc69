#pragma once

#include <QFont>
#include <QString>
#include <QTextOption>

namespace ui {

// The height of the text laid out in lines of the given width, as Qt's plain-text layout sets
// them (leading included, each block a paragraph). Stops counting once past `limit`.
qreal wrappedTextHeight(const QString& text, const QFont& font, const QTextOption& option,
                        qreal width, qreal limit);

} // namespace ui
