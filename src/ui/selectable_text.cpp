#include "ui/selectable_text.h"

#include "ui/wrapped_text.h"

#include <QEvent>
#include <QTextBlock>

#include <cmath>

namespace ui {

namespace {

// Wider than any dialog: a text this wide wraps anyway.
const int widestLine = 4096;
// Taller than any window: measuring stops here, the dialog is bounded by its window anyway.
const qreal tallestText = 16384;
const int minimumLines = 3;

bool hasRunLongerThan(QStringView text, qsizetype limit) {
    qsizetype run = 0;
    for (const QChar c : text) {
        run = c.isSpace() ? 0 : run + 1;
        if (run > limit)
            return true;
    }
    return false;
}

} // namespace

qsizetype codePoints(QStringView text) {
    qsizetype count = 0;
    for (const QChar c : text)
        count += c.isLowSurrogate() ? 0 : 1;
    return count;
}

ShownText shownText(const QString& text) {
    qsizetype limit = SelectableText::maxShownCharacters;
    if (text.size() <= limit)
        return {text, 0};
    // Without splitting a surrogate pair.
    if (text.at(limit - 1).isHighSurrogate())
        --limit;
    return {text.left(limit), codePoints(QStringView(text).sliced(limit))};
}

SelectableText::SelectableText(const ShownText& text, QWidget* parent)
    : QPlainTextEdit(parent)
    , m_text(text.shown)
    , m_hiddenCharacters(text.hiddenCharacters) {
    const QString& shown = m_text;

    setReadOnly(true);
    setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    setTabChangesFocus(true);
    setFocusPolicy(Qt::StrongFocus);
    setUndoRedoEnabled(false);
    setFrameShape(QFrame::NoFrame);
    setWordWrapMode(hasRunLongerThan(shown, longestWrappedRun)
                        ? QTextOption::WrapAnywhere
                        : QTextOption::WrapAtWordBoundaryOrAnywhere);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    document()->setDocumentMargin(0);
    // It reads as the dialog's text, not as an input field.
    viewport()->setAutoFillBackground(false);
    QPalette transparent = palette();
    transparent.setColor(QPalette::Base, Qt::transparent);
    setPalette(transparent);

    // No height-for-width policy: a box layout would never give such a widget less than it
    // asks for, and a text taller than the window must scroll instead.
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);

    setPlainText(shown);
    measurePreferredWidth();
}

void SelectableText::measurePreferredWidth() {
    // A short text asks for no more width than its longest line; a long one wraps anyway.
    const QFontMetrics metrics(font());
    m_preferredWidth = 0;
    for (QTextBlock block = document()->begin(); block.isValid() && m_preferredWidth < widestLine;
         block = block.next())
        m_preferredWidth =
            std::max(m_preferredWidth, metrics.horizontalAdvance(block.text().left(widestLine)));
}

int SelectableText::heightAt(int width) const {
    if (width != m_measuredWidth) {
        m_measuredWidth = width;
        const QMargins margins = contentsMargins();
        // The editor scrolls unless its viewport is a pixel taller than its text.
        m_measuredHeight = textHeight(width - margins.left() - margins.right()) + 1 +
                           margins.top() + margins.bottom();
    }
    return m_measuredHeight;
}

QSize SelectableText::sizeHint() const {
    // One pixel more than the text, for the cursor at the end of the longest line.
    const QMargins margins = contentsMargins();
    const int width = std::min(m_preferredWidth, widestLine) + 1 + margins.left() + margins.right();
    return QSize(width, heightAt(m_givenWidth > 0 ? m_givenWidth : width));
}

QSize SelectableText::minimumSizeHint() const {
    const int lines = fontMetrics().lineSpacing() * minimumLines;
    const int height = m_givenWidth > 0 ? heightAt(m_givenWidth) : lines;
    return QSize(fontMetrics().averageCharWidth() * 8, std::min(lines, height));
}

void SelectableText::resizeEvent(QResizeEvent* event) {
    QPlainTextEdit::resizeEvent(event);
    if (width() == m_givenWidth)
        return;
    // Both hints follow the given width: the minimum of a text that fits in fewer lines than
    // it keeps for one not yet laid out shrinks to the text's own height.
    const int before = sizeHint().height();
    const int minimumBefore = minimumSizeHint().height();
    m_givenWidth = width();
    if (sizeHint().height() != before || minimumSizeHint().height() != minimumBefore)
        updateGeometry();
}

void SelectableText::changeEvent(QEvent* event) {
    if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange) {
        m_measuredWidth = -1;
        measurePreferredWidth();
        updateGeometry();
    }
    QPlainTextEdit::changeEvent(event);
}

int SelectableText::textHeight(int textWidth) const {
    // Lines as the editor's own layout sets them, so that the text fits its height exactly.
    return static_cast<int>(std::ceil(wrappedTextHeight(
        toPlainText(), font(), document()->defaultTextOption(), textWidth, tallestText)));
}

} // namespace ui
