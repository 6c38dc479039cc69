#include "ui/type_ahead_guard.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QHash>
#include <QInputEvent>
#include <QPointer>
#include <QSet>
#include <QWidget>

#include <optional>

namespace ui {

namespace {

// A press stamped this much before a layer came, or more, is taken for one stamped by another
// clock: no event waits that long to be delivered.
constexpr qint64 longestDelivery = 2000;
// A sample this far below the others means the window system's clock has moved on (a 32-bit
// stamp wrapped, another server): the offset is learnt again.
constexpr qint64 offsetReset = 1000;

qint64 monotonicMilliseconds() {
    QElapsedTimer timer;
    timer.start();
    return timer.msecsSinceReference();
}

bool isActivationKey(int key) {
    return key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Space ||
           key == Qt::Key_Escape;
}

class TypeAheadFilter : public QObject {
public:
    static TypeAheadFilter& instance() {
        static QPointer<TypeAheadFilter> filter;
        if (!filter) {
            filter = new TypeAheadFilter(qApp);
            qApp->installEventFilter(filter);
        }
        return *filter;
    }

    void guard(QWidget* layer) {
        m_layers.insert(layer, Layer{monotonicMilliseconds(), {}});
        connect(layer, &QObject::destroyed, this, [this, layer] { m_layers.remove(layer); });
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (!event->isInputEvent())
            return false;
        const bool typedAhead = isTypedAhead(watched, event);
        // Only then: a press that arrives late must not move the clock it is judged by.
        learnOffset(static_cast<QInputEvent*>(event)->timestamp());
        return typedAhead;
    }

private:
    struct Layer {
        qint64 shownAt;
        // The keys pressed since the layer came.
        QSet<int> pressed;
    };

    using QObject::QObject;

    // The window system stamps events in a clock of its own. Each stamp, less the present time,
    // is that clock's offset less the time the event took to arrive; the largest seen is the
    // best guess, never past the true offset.
    void learnOffset(quint64 stamp) {
        if (stamp == 0)
            return;
        const qint64 sample = static_cast<qint64>(stamp) - monotonicMilliseconds();
        if (!m_offset || sample > *m_offset || sample < *m_offset - offsetReset)
            m_offset = sample;
    }

    Layer* layerOf(QWidget* widget) {
        for (QWidget* w = widget; w; w = w->parentWidget()) {
            const auto found = m_layers.find(w);
            if (found != m_layers.end())
                return &found.value();
        }
        return nullptr;
    }

    bool isTypedAhead(QObject* receiver, QEvent* event) {
        if (event->type() != QEvent::KeyPress && event->type() != QEvent::KeyRelease)
            return false;
        const auto* key = static_cast<QKeyEvent*>(event);
        if (!isActivationKey(key->key()) || !receiver->isWidgetType())
            return false;
        Layer* layer = layerOf(static_cast<QWidget*>(receiver));
        return layer && !passes(*layer, *key);
    }

    bool passes(Layer& layer, const QKeyEvent& key) {
        if (key.type() == QEvent::KeyRelease || key.isAutoRepeat())
            return layer.pressed.contains(key.key());
        if (m_offset && key.timestamp() != 0) {
            const qint64 shownAt = layer.shownAt + *m_offset;
            const qint64 pressedAt = static_cast<qint64>(key.timestamp());
            if (pressedAt < shownAt && pressedAt > shownAt - longestDelivery)
                return false;
        }
        layer.pressed.insert(key.key());
        return true;
    }

    QHash<QWidget*, Layer> m_layers;
    std::optional<qint64> m_offset;
};

} // namespace

void ignoreKeysPressedBefore(QWidget* layer) {
    TypeAheadFilter::instance().guard(layer);
}

void watchInputTimes() {
    TypeAheadFilter::instance();
}

} // namespace ui
