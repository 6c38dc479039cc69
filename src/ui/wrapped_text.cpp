/*
 * Sums line heights by laying out each newline-separated paragraph in its own QTextLayout; the
 * line that reaches the limit is still counted whole.
 */
#include "ui/wrapped_text.h"

#include <QTextLayout>

#include <algorithm>
#include <cmath>

namespace ui {

qreal wrappedTextHeight(const QString& text, const QFont& font, const QTextOption& option,
                        qreal width, qreal limit) {
    qreal height = 0;
    const QStringView all(text);
    qsizetype start = 0;
    // With <=, empty text and the empty paragraph after a final newline each count as a line:
    // "a\n" gives two.
    while (start <= all.size() && height < limit) {
        qsizetype end = all.indexOf(QLatin1Char('\n'), start);
        if (end < 0)
            end = all.size();
        QTextLayout layout(all.sliced(start, end - start).toString(), font);
        layout.setTextOption(option);
        layout.beginLayout();
        for (QTextLine line = layout.createLine(); line.isValid() && height < limit;
             line = layout.createLine()) {
            line.setLeadingIncluded(true);
            line.setLineWidth(std::max<qreal>(1, width));
            height += line.height();
            // height() includes only positive leading, so a negative one is added here, rounded
            // up: -1.5 takes off 1.
            if (line.leading() < 0)
                height += std::ceil(line.leading());
        }
        layout.endLayout();
        start = end + 1;
    }
    return height;
}

} // namespace ui
