#pragma once

#include <QPlainTextEdit>

namespace ui {

// A text as a dialog shows it: its part that is shown (the first
// SelectableText::maxShownCharacters code units, a surrogate pair kept whole) and how many
// characters (code points) of it are left out. The whole text need not be at hand: a caller that
// knows its start and its count of characters can make one itself.
struct ShownText {
    QString shown;
    qsizetype hiddenCharacters = 0;
};
ShownText shownText(const QString& text);
// The characters (code points) of a text.
qsizetype codePoints(QStringView text);

// A read-only text for dialogs that shows all of a long text: it wraps at word boundaries and,
// inside a run without one, anywhere; it is as tall as its text and scrolls when its place is
// smaller. Tab reaches it; the text can be selected and copied by keyboard and mouse.
//
// Laying out text costs time on the event loop, so a text longer than maxShownCharacters is
// shown only up to there (hiddenCharacters() says how many characters are left out), and a text
// with a run longer than longestWrappedRun wraps anywhere: Qt's search for a word boundary makes
// such a run take time that grows with the square of its length.
class SelectableText : public QPlainTextEdit {
    Q_OBJECT
public:
    static constexpr qsizetype maxShownCharacters = 20'000;
    static constexpr qsizetype longestWrappedRun = 200;

    explicit SelectableText(const ShownText& text, QWidget* parent = nullptr);

    // The text shown, as given; the editor shows it with each line break as one paragraph end.
    const QString& text() const { return m_text; }
    // The characters (code points) of the text that are not shown.
    qsizetype hiddenCharacters() const { return m_hiddenCharacters; }

    // As wide as the longest line; as tall as the whole text at the width it has been given
    // (at first, at that preferred width). A new width asks the layout for a new height.
    QSize sizeHint() const override;
    // A few lines: with less room than its text needs it scrolls.
    QSize minimumSizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void measurePreferredWidth();
    int heightAt(int width) const;
    int textHeight(int textWidth) const;

    QString m_text;
    qsizetype m_hiddenCharacters = 0;
    int m_preferredWidth = 0;
    int m_givenWidth = -1;
    mutable int m_measuredWidth = -1;
    mutable int m_measuredHeight = 0;
};

} // namespace ui
