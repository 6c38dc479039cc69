#pragma once

// What bench/answer's probe and baseline both measure: gaps in the ticks of a 10 ms timer on the
// event loop, and resident memory. Header-only, so the baseline links no code of Nortavel's.

#include <QElapsedTimer>
#include <QFile>
#include <QObject>
#include <QTimer>

#include <algorithm>

// Time for the window's first frame (fonts, style) before the watch starts.
inline constexpr int startDelayMs = 1000;

class LoopWatch {
public:
    void start() {
        m_timer.setTimerType(Qt::PreciseTimer);
        QObject::connect(&m_timer, &QTimer::timeout, &m_timer, [this] {
            m_worstGapNs = std::max(m_worstGapNs, m_sinceTick.nsecsElapsed());
            m_sinceTick.restart();
        });
        m_sinceTick.start();
        m_timer.start(10);
    }
    // The longest time between two ticks; 10 ms when nothing held the loop up.
    double worstGapMs() const { return static_cast<double>(m_worstGapNs) / 1e6; }

private:
    QTimer m_timer;
    QElapsedTimer m_sinceTick;
    qint64 m_worstGapNs = 0;
};

inline double statusMegabytes(const char* field) {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith(field))
            return line.mid(qstrlen(field)).trimmed().split(' ').first().toDouble() / 1024.0;
    return 0;
}

inline double residentMegabytes() {
    return statusMegabytes("VmRSS:");
}

inline double peakResidentMegabytes() {
    return statusMegabytes("VmHWM:");
}
