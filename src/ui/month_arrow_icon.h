#pragma once

#include <QIcon>

namespace ui {

// The calendar's month arrow: a chevron pointing left or right, drawn at any size in the colour
// of text on the primary colour, paler where the arrow is disabled. Both arrows are one drawing,
// mirrored.
QIcon monthArrowIcon(Qt::ArrowType direction);

} // namespace ui
