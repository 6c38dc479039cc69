#include "ui/month_arrow_icon.h"

#include "ui/theme.h"

#include <QIconEngine>
#include <QPainter>
#include <QPainterPath>

namespace ui {

namespace {

class MonthArrowEngine : public QIconEngine {
public:
    explicit MonthArrowEngine(Qt::ArrowType direction)
        : m_direction(direction) {}

    void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State) override {
        const qreal side = qMin(rect.width(), rect.height());
        QColor color = theme::onPrimary;
        if (mode == QIcon::Disabled)
            color.setAlphaF(0.4);
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        painter->translate(QRectF(rect).center());
        // The left arrow is the right one mirrored, so that the two look alike.
        if (m_direction == Qt::LeftArrow)
            painter->scale(-1, 1);
        QPainterPath chevron;
        chevron.moveTo(-side * 0.125, -side * 0.25);
        chevron.lineTo(side * 0.125, 0);
        chevron.lineTo(-side * 0.125, side * 0.25);
        painter->setPen(
            QPen(color, qMax(1.5, side / 8), Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        painter->drawPath(chevron);
        painter->restore();
    }

    QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override {
        return scaledPixmap(size, mode, state, 1.0);
    }

    QPixmap scaledPixmap(const QSize& size, QIcon::Mode mode, QIcon::State state,
                         qreal scale) override {
        QPixmap pixmap(size * scale);
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        paint(&painter, QRect(QPoint(0, 0), pixmap.size()), mode, state);
        painter.end();
        pixmap.setDevicePixelRatio(scale);
        return pixmap;
    }

    QIconEngine* clone() const override { return new MonthArrowEngine(m_direction); }

private:
    Qt::ArrowType m_direction;
};

} // namespace

QIcon monthArrowIcon(Qt::ArrowType direction) {
    return QIcon(new MonthArrowEngine(direction));
}

} // namespace ui
