#include "page_stack_window.h"
#include "ui/page_stack.h"

#include <QLabel>
#include <QTest>
#include <QVBoxLayout>

class PageStackTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void keepsContentCentred_data();
    void keepsContentCentred();
};

namespace {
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
        QTRY_VERIFY(isCentred(content, layer));
        label->setText(laterText);
        QTRY_VERIFY(content->width() >= label->sizeHint().width());
    }
    QTRY_VERIFY2(isCentred(content, layer), qPrintable(QStringLiteral("content at %1,%2 %3x%4")
                                                           .arg(content->x())
                                                           .arg(content->y())
                                                           .arg(content->width())
                                                           .arg(content->height())));
}

QTEST_MAIN(PageStackTest)
#include "tst_page_stack.moc"
