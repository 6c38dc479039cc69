/*
 * Exercises ui::PageStack in a shown window: content is pushed over the home page, then its
 * geometry, the window's minimum size or the keyboard focus is checked. Each test row builds its
 * own PageStackWindow, so nothing carries over between rows. Geometry and focus settle through the
 * event loop, so the tests poll with the QTRY macros first and use plain comparisons only once a
 * polled condition has held.
 */
#include "app_window.h"
#include "page_stack_window.h"
#include "ui/page_stack.h"

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>

class PageStackTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void keepsContentCentred_data();
    void keepsContentCentred();
    void contentIsNeverLargerThanTheWindowMinusMargins_data();
    void contentIsNeverLargerThanTheWindowMinusMargins();
    void keepsRoomForReservedLayers();
    void focusGoesBackToTheOpener_data();
    void focusGoesBackToTheOpener();
};

namespace {
// QRect::center() rounds to whole pixels, hence the tolerance of one. In a layer 400 wide the
// centre is 199; content 201 wide has its centre at 199 when x is 99 and at 200 when x is 100, and
// both count as centred.
bool isCentred(const QWidget* content, const QWidget* layer) {
    const QPoint offset = content->geometry().center() - layer->rect().center();
    return qAbs(offset.x()) <= 1 && qAbs(offset.y()) <= 1;
}
} // namespace

void PageStackTest::keepsContentCentred_data() {
    QTest::addColumn<int>("minimumWidth");
    QTest::addColumn<QString>("laterText");
    QTest::newRow("as hinted") << 0 << QString();
    QTest::newRow("minimum width above hint") << 300 << QString();
    // The only row with a later text; an empty one makes the test skip the growth step.
    QTest::newRow("hint grows after push") << 0 << "a much longer text than before\non two lines";
}

void PageStackTest::keepsContentCentred() {
    QFETCH(int, minimumWidth);
    QFETCH(QString, laterText);
    PageStackWindow window;
    QVERIFY(window.showAndWait());

    auto* content = new QWidget;
    content->setMinimumWidth(minimumWidth);
    auto* label = new QLabel(QStringLiteral("short"), content);
    (new QVBoxLayout(content))->addWidget(label);
    ui::ModalLayer* layer = window.stack()->push(content);
    if (!laterText.isEmpty()) {
        // Waits for the first placement, so that the new text reaches content that is already laid
        // out and centred.
        QTRY_VERIFY(isCentred(content, layer));
        label->setText(laterText);
        // Without this wait the final check could pass at once on the old geometry, which was
        // centred too.
        QTRY_VERIFY(content->width() >= label->sizeHint().width());
    }
    QTRY_VERIFY2(isCentred(content, layer), qPrintable(QStringLiteral("content at %1,%2 %3x%4")
                                                           .arg(content->x())
                                                           .arg(content->y())
                                                           .arg(content->width())
                                                           .arg(content->height())));
}

void PageStackTest::contentIsNeverLargerThanTheWindowMinusMargins_data() {
    QTest::addColumn<QSize>("minimum");
    QTest::addColumn<bool>("fromLayout");
    QTest::newRow("fits") << QSize(200, 100) << false;
    QTest::newRow("too wide") << QSize(2000, 100) << false;
    QTest::newRow("too tall") << QSize(200, 2000) << false;
    QTest::newRow("too large both ways") << QSize(2000, 2000) << false;
    // Here the minimum sits on a child, so the content itself has no explicit minimum and gets one
    // only through its layout.
    QTest::newRow("too tall by its layout") << QSize(200, 2000) << true;
}

void PageStackTest::contentIsNeverLargerThanTheWindowMinusMargins() {
    QFETCH(QSize, minimum);
    QFETCH(bool, fromLayout);
    PageStackWindow window;
    QVERIFY(window.showAndWait());
    auto* content = new QWidget;
    if (fromLayout) {
        auto* layout = new QVBoxLayout(content);
        // Default margins would be added to the child's minimum and break the size comparison
        // shared with the other rows.
        layout->setContentsMargins(0, 0, 0, 0);
        auto* child = new QWidget;
        child->setMinimumSize(minimum);
        layout->addWidget(child);
    } else {
        content->setMinimumSize(minimum);
    }
    ui::ModalLayer* layer = window.stack()->push(content);
    const QRect area = withinLayerMargins(layer->rect());
    QTRY_VERIFY(area.contains(content->geometry()));
    // boundedTo takes the smaller value for width and height separately: a minimum of 2000x100 in
    // an area of 600x400 gives 600x100, so being too wide must not change the height.
    QCOMPARE(content->size(), minimum.boundedTo(area.size()));
    QVERIFY(isCentred(content, layer));
}

void PageStackTest::keepsRoomForReservedLayers() {
    PageStackWindow window;
    auto* homeLayout = new QVBoxLayout(window.homePage());
    auto* tall = new QWidget;
    tall->setMinimumSize(100, 500);
    homeLayout->addWidget(tall);
    // No layer is pushed in this test, so the room has to come from the reservation alone.
    window.stack()->reserveRoomForLayer(QSize(300, 200));
    QVERIFY(window.showAndWait());
    QWidget* top = window.stack()->window();
    // The home page's height and the layer's width, with the layer's margins on both sides.
    const int margin = ui::PageStack::layerMargin();
    // Each dimension has a different source. With a layer margin of 20, the layer needs 340x240:
    // its width decides, while the home page's 500 plus its own margins exceeds 240.
    QTRY_COMPARE(top->minimumSize(),
                 QSize(300 + 2 * margin, tall->minimumHeight() +
                                             homeLayout->contentsMargins().top() +
                                             homeLayout->contentsMargins().bottom()));
    top->resize(10, 10);
    QTRY_COMPARE(top->size(), top->minimumSize());

    // A home page that needs more later (a message shown under a field) makes the window grow.
    tall->setMinimumHeight(900);
    // Only a lower bound, because the home layout's margins come on top of the 900.
    QTRY_VERIFY(top->height() >= 900);
}

void PageStackTest::focusGoesBackToTheOpener_data() {
    QTest::addColumn<bool>("openerDisabledMeanwhile");
    QTest::newRow("opener still there") << false;
    QTest::newRow("opener disabled meanwhile") << true;
}

void PageStackTest::focusGoesBackToTheOpener() {
    QFETCH(bool, openerDisabledMeanwhile);
    PageStackWindow window;
    auto* homeLayout = new QVBoxLayout(window.homePage());
    auto* first = new QPushButton(QStringLiteral("First"));
    auto* opener = new QPushButton(QStringLiteral("Opener"));
    homeLayout->addWidget(first);
    homeLayout->addWidget(opener);
    QVERIFY(window.showAndWait());
    // The second button gets the focus, so that going back to the opener differs from falling back
    // to the first control.
    opener->setFocus();

    auto* content = new QWidget;
    auto* inside = new QPushButton(QStringLiteral("Inside"), content);
    (new QVBoxLayout(content))->addWidget(inside);
    window.stack()->push(content);
    // Proves that the focus has left the opener; otherwise the last comparison could pass without
    // any focus change.
    QTRY_COMPARE(QApplication::focusWidget(), inside);
    // Must happen while the layer is still open, so that pop() meets an opener that can no longer
    // take the focus.
    if (openerDisabledMeanwhile)
        opener->setEnabled(false);
    window.stack()->pop();
    // A control that cannot take the focus any more hands it to the page's first control.
    QTRY_COMPARE(QApplication::focusWidget(), openerDisabledMeanwhile ? first : opener);
}

// Supplies main() with the QApplication that widgets need. The moc file is included after it
// because the Q_OBJECT class is defined in this source file.
QTEST_MAIN(PageStackTest)
#include "tst_page_stack.moc"
