/*
 * Checks the line writer through the file it writes to, read back separately by name. One test has
 * many threads write numbered lines and examines the result after the writer is destroyed; the
 * other keeps the writer alive and waits for a single line to appear.
 */
#include "http/batched_line_writer.h"

#include <QFile>
#include <QTemporaryFile>
#include <QtTest>

#include <thread>
#include <vector>

class BatchedLineWriterTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Lines from many threads at once: each arrives whole, on a line of its own, in the order its
    // thread wrote them, and all are out once the writer goes.
    void writesEveryLineWhole() {
        QTemporaryFile file;
        QVERIFY(file.open());
        constexpr int threadCount = 8;
        constexpr int perThread = 2000;
        {
            // The threads are declared after the writer and so are destroyed first: each jthread
            // joins, and only then does the writer go, with no write still under way.
            service::BatchedLineWriter writer(file.handle());
            std::vector<std::jthread> threads;
            for (int t = 0; t < threadCount; ++t) {
                threads.emplace_back([&writer, t] {
                    for (int n = 0; n < perThread; ++n) {
                        writer.write("thread " + std::to_string(t) + " line " + std::to_string(n) +
                                     " " + std::string(static_cast<std::size_t>(n % 300), 'x'));
                    }
                });
            }
        }
        QFile written(file.fileName());
        QVERIFY(written.open(QIODevice::ReadOnly));
        const QList<QByteArray> lines = written.readAll().split('\n');
        // 8 threads with 2000 lines each make 16000 line breaks, and splitting at them gives 16001
        // pieces, the last one empty.
        QCOMPARE(lines.size(), threadCount * perThread + 1);
        QVERIFY(lines.last().isEmpty());
        std::vector<int> next(threadCount, 0);
        const QRegularExpression pattern("^thread (\\d+) line (\\d+) (x*)$");
        for (qsizetype i = 0; i + 1 < lines.size(); ++i) {
            const auto match = pattern.match(QString::fromLatin1(lines[i]));
            QVERIFY2(match.hasMatch(), lines[i].constData());
            const int thread = match.captured(1).toInt();
            const int line = match.captured(2).toInt();
            // Each thread's lines must count up from 0 without gaps or repeats, while lines of
            // different threads may mix freely.
            QCOMPARE(line, next[static_cast<std::size_t>(thread)]++);
            QCOMPARE(match.captured(3).size(), line % 300);
        }
    }

    // A lone line does not wait for others to fill a batch.
    void writesALoneLineSoon() {
        QTemporaryFile file;
        QVERIFY(file.open());
        // The writer outlives the check below, so its destructor cannot be what brings the line
        // out.
        service::BatchedLineWriter writer(file.handle());
        writer.write("alone");
        const auto written = [&file] {
            QFile reader(file.fileName());
            return reader.open(QIODevice::ReadOnly) ? reader.readAll() : QByteArray();
        };
        QTRY_COMPARE_WITH_TIMEOUT(written(), QByteArray("alone\n"), 5000);
    }
};

QTEST_GUILESS_MAIN(BatchedLineWriterTest)
#include "tst_batched_line_writer.moc"
