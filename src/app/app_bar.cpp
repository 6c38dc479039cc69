/*
 * Lays out a strip of fixed height holding one title label, and fills its background in the paint
 * handler; the fill and the label's text take their colours from ui::theme.
 */
#include "app/app_bar.h"

#include "ui/theme.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>

namespace {
const int appBarHeight = 56;
} // namespace

AppBar::AppBar(const QString& title, QWidget* parent)
    : QWidget(parent) {
    setObjectName(QStringLiteral("appBar"));
    setFixedHeight(appBarHeight);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(16, 0, 16, 0);
    auto* label = new QLabel(title, this);
    label->setObjectName(QStringLiteral("appBarTitle"));
    label->setFont(ui::theme::titleFont(label->font()));
    QPalette labelPalette = label->palette();
    labelPalette.setColor(QPalette::WindowText, ui::theme::onPrimary);
    label->setPalette(labelPalette);
    layout->addWidget(label);
    // The stretch takes up the spare width, which keeps the title at the left.
    layout->addStretch();
}

void AppBar::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), ui::theme::primary);
}
