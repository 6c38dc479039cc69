/*
 * Opens the app's date picker and checks how its calendar looks and how it takes keys. Before the
 * tests, initTestCase() installs a made-up icon theme for the whole process, so that arrows taken
 * from the theme would be recognisable. The arrow test then grabs both month buttons from the
 * header and judges them pixel by pixel with the colour helpers. The key test types into the
 * calendar's grid and compares the visible widgets, the selected date and the form's text before
 * and after.
 */
#include "app_window.h"
#include "form/api_call_form_state.h"
#include "form/form_screen.h"
#include "platform/detached_task.h"
#include "ui/form.h"
#include "ui/page_stack.h"
#include "ui/theme.h"

#include <QApplication>
#include <QCalendarWidget>
#include <QDir>
#include <QFile>
#include <QStyle>
#include <QStyleFactory>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>

#include <cmath>
#include <memory>

// The calendar of the date picker: its month arrows on the header, and its keys.
class DatePickerTest : public QObject {
    Q_OBJECT

    QTemporaryDir m_icons;

private Q_SLOTS:
    void initTestCase();
    void monthArrowsAreTheAppsOwnAlikeAndLegible();
    void typingOpensNoEditorAndOneEscapeCloses_data();
    void typingOpensNoEditorAndOneEscapeCloses();
};

namespace {

const QColor themeNext(0x00, 0xC0, 0x00);
const QColor themePrevious(0x80, 0x80, 0x80);

// pickDate() runs as a detached task, so the picker is waited for rather than returned. Null means
// that no layer appeared in time or that it holds no calendar; callers check for it.
QCalendarWidget* openDatePicker(const AppWindow& app) {
    platform::runDetached(app.state().pickDate());
    if (!QTest::qWaitFor([&] { return app.topLayer() != nullptr; }))
        return nullptr;
    return app.topLayer()->findChild<QCalendarWidget*>();
}

// The WCAG relative luminance of an sRGB colour.
double luminance(const QColor& color) {
    // Undoes the sRGB transfer curve for a channel from 0 to 1: linear near black, a power curve
    // above.
    auto linear = [](double channel) {
        return channel <= 0.04045 ? channel / 12.92 : std::pow((channel + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * linear(color.redF()) + 0.7152 * linear(color.greenF()) +
           0.0722 * linear(color.blueF());
}

// The order of the colours does not matter. Equal colours give 1; black and white give (1 + 0.05)
// / (0 + 0.05) = 21, the maximum.
double contrast(const QColor& a, const QColor& b) {
    const double la = luminance(a);
    const double lb = luminance(b);
    return (qMax(la, lb) + 0.05) / (qMin(la, lb) + 0.05);
}

// How far the colour is from every blend of the two: 0 for a pixel of an arrow drawn in `ink`,
// antialiased onto `paper`.
int offBlend(const QColor& color, const QColor& paper, const QColor& ink) {
    // Starts at the largest possible distance, three channels of 255 each, and keeps the smallest
    // one found. With black paper and white ink, a mid grey gives 0, while (0, 192, 0) gives 192:
    // its nearest blend is black itself.
    int off = 255 * 3;
    for (int step = 0; step <= 255; ++step) {
        const auto mix = [step](int from, int to) { return from + (to - from) * step / 255; };
        off = qMin(off, qAbs(color.red() - mix(paper.red(), ink.red())) +
                            qAbs(color.green() - mix(paper.green(), ink.green())) +
                            qAbs(color.blue() - mix(paper.blue(), ink.blue())));
    }
    return off;
}

struct Arrow {
    QImage image;
    QColor brightest;
    int inkPixels = 0;
    int worstOffBlend = 0;
};

// The arrow button as it shows on the header.
Arrow arrowOnHeader(QCalendarWidget* calendar, const char* name) {
    auto* button = calendar->findChild<QToolButton*>(name);
    auto* header = button->parentWidget();
    Arrow arrow;
    // Grabs the area from the header, not from the button, so that the header's colour behind a
    // transparent button is in the picture. The button must exist; the test checks that before it
    // calls this.
    arrow.image = header->grab(button->geometry()).toImage();
    // Only lighter pixels replace this start value. An arrow darker than the header would leave it
    // at the header's colour, with a contrast of 1, and fail the 3:1 check.
    arrow.brightest = ui::theme::primary;
    for (int y = 0; y < arrow.image.height(); ++y) {
        for (int x = 0; x < arrow.image.width(); ++x) {
            const QColor pixel = arrow.image.pixelColor(x, y);
            if (pixel.lightness() > arrow.brightest.lightness())
                arrow.brightest = pixel;
            // Counts the antialiased edge as ink too: whatever is not exactly the header's colour.
            if (pixel != ui::theme::primary)
                ++arrow.inkPixels;
            arrow.worstOffBlend = qMax(arrow.worstOffBlend,
                                       offBlend(pixel, ui::theme::primary, ui::theme::onPrimary));
        }
    }
    return arrow;
}

} // namespace

void DatePickerTest::initTestCase() {
    // An icon theme whose arrows differ, as some desktops' do: the calendar must not show them.
    QVERIFY(m_icons.isValid());
    const QString actions = m_icons.filePath(QStringLiteral("probe/16x16/actions"));
    QVERIFY(QDir().mkpath(actions));
    QFile index(m_icons.filePath(QStringLiteral("probe/index.theme")));
    QVERIFY(index.open(QIODevice::WriteOnly));
    index.write("[Icon Theme]\nName=Probe\nDirectories=16x16/actions\n\n"
                "[16x16/actions]\nSize=16\nType=Fixed\n");
    index.close();
    for (const auto& [name, color] :
         {std::pair{"go-next", themeNext}, std::pair{"go-previous", themePrevious}}) {
        // Size, directory and file names have to agree with the index written above, or the theme
        // lookup does not find the images.
        QImage image(16, 16, QImage::Format_ARGB32);
        image.fill(color);
        QVERIFY(image.save(actions + '/' + name + ".png"));
    }
    QIcon::setThemeSearchPaths({m_icons.path()});
    QIcon::setThemeName(QStringLiteral("probe"));
    // The theme is in use: the toolkit's own style would give the calendar its arrows.
    const std::unique_ptr<QStyle> fusion(QStyleFactory::create(QStringLiteral("Fusion")));
    // Guards the arrow test: if the theme were not loaded, that test could pass without having
    // proved anything. The image is one solid colour, so a pixel from its middle is enough.
    QCOMPARE(fusion->standardIcon(QStyle::SP_ArrowRight).pixmap(16).toImage().pixelColor(8, 8),
             themeNext);
}

void DatePickerTest::monthArrowsAreTheAppsOwnAlikeAndLegible() {
    AppWindow app;
    QCalendarWidget* calendar = openDatePicker(app);
    QVERIFY(calendar);
    // In the first month the previous one cannot be chosen; a month later both arrows can.
    calendar->showNextMonth();
    // These are the object names that QCalendarWidget itself gives its buttons.
    auto* previousButton = calendar->findChild<QToolButton*>("qt_calendar_prevmonth");
    auto* nextButton = calendar->findChild<QToolButton*>("qt_calendar_nextmonth");
    QVERIFY(previousButton && nextButton);
    // A disabled button usually paints its icon paler, which would distort the colours and counts
    // measured below.
    QVERIFY(previousButton->isEnabled() && nextButton->isEnabled());

    const Arrow previous = arrowOnHeader(calendar, "qt_calendar_prevmonth");
    const Arrow next = arrowOnHeader(calendar, "qt_calendar_nextmonth");
    // The three checks need each other: a button with no arrow at all has a worst distance of 0
    // and passes the first, and only the pixel count and the contrast reject it.
    for (const Arrow* arrow : {&previous, &next}) {
        // Only the text colour on the primary colour: no pixel of the theme's arrows.
        QVERIFY2(arrow->worstOffBlend <= 12, qPrintable(QString::number(arrow->worstOffBlend)));
        // Plainly there, as graphics must be (WCAG: 3:1 against what is beside them).
        QVERIFY(arrow->inkPixels >= 12);
        QVERIFY2(contrast(arrow->brightest, ui::theme::primary) >= 3.0,
                 qPrintable(arrow->brightest.name()));
    }
    // One drawing, mirrored.
    const QSize size = previousButton->iconSize();
    const QImage left = previousButton->icon().pixmap(size).toImage().mirrored(true, false);
    const QImage right = nextButton->icon().pixmap(size).toImage();
    // Equal sizes also keep pixel(x, y) within both images in the loop below.
    QCOMPARE(left.size(), right.size());
    // Alpha alone gives the shape of the drawing; its colour was checked above on the header.
    for (int y = 0; y < left.height(); ++y) {
        for (int x = 0; x < left.width(); ++x)
            QVERIFY(qAbs(qAlpha(left.pixel(x, y)) - qAlpha(right.pixel(x, y))) <= 8);
    }
    // The arrows as shown may differ by a tenth, in whole pixels: with 45 for the next arrow, 45 /
    // 10 = 4 allows 41 to 49. At least 12 were required above, so the margin is never 0.
    QVERIFY(qAbs(previous.inkPixels - next.inkPixels) <= next.inkPixels / 10);
}

// QtTest pairs this with the test by its _data suffix and runs the test once per row, each time
// with a new AppWindow.
void DatePickerTest::typingOpensNoEditorAndOneEscapeCloses_data() {
    QTest::addColumn<QString>("typed");
    QTest::newRow("a digit") << "3";
    QTest::newRow("a letter") << "x";
    QTest::newRow("a date in another format") << "01/3/27";
}

void DatePickerTest::typingOpensNoEditorAndOneEscapeCloses() {
    QFETCH(QString, typed);
    AppWindow app;
    const QString dateText = app.screen().dateField->text();
    QCalendarWidget* calendar = openDatePicker(app);
    QVERIFY(calendar);
    // The table view inside the calendar is what receives the keys. With date editing enabled,
    // QCalendarWidget would answer typing there with a small pop-up editor.
    auto* grid = calendar->findChild<QTableView*>();
    grid->setFocus();
    const QDate selected = calendar->selectedDate();
    // Lists the visible widgets of the layer in a stable order, so that comparing two lists
    // reveals one that appeared as well as one that was hidden.
    auto shown = [&app] {
        QList<QWidget*> widgets;
        for (QWidget* widget : app.topLayer()->findChildren<QWidget*>())
            if (widget->isVisible())
                widgets.append(widget);
        return widgets;
    };
    const QList<QWidget*> before = shown();

    QTest::keyClicks(grid, typed);
    QApplication::processEvents();
    QCOMPARE(shown(), before);
    QCOMPARE(calendar->selectedDate(), selected);

    // Goes to whichever widget has the focus, as a real key press would. An editor that had taken
    // the focus would use up this one Escape and leave the picker open.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    QTRY_VERIFY(!app.topLayer());
    // Escape cancels: the form keeps the date it had before the picker opened.
    QCOMPARE(app.screen().dateField->text(), dateText);
}

QTEST_MAIN(DatePickerTest)
#include "tst_date_picker.moc"
