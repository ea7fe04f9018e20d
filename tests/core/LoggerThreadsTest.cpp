// Logging from many threads at once: whole file entries, every screen line drawn once,
// every report sent. Built to run under ThreadSanitizer as well (FERRYLARK_TSAN).
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QRegularExpression>
#include <atomic>
#include <thread>
#include <vector>

#include "LoggerTestFakes.h"

namespace {

class LoggerThreads : public LoggerFixture {};

constexpr int kThreads = 8;
constexpr int kEntries = 40;

QString entryText(int thread, int k) {
    return QStringLiteral("T%1-%2 ").arg(thread).arg(k) + QString(300, QChar(u'a' + thread));
}

TEST_F(LoggerThreads, EightThreadsLogAtOnce) {
    const FolderItem file = TestEnv::freshFolder("threads").child("threads.log");
    std::atomic<int> running{kThreads};
    std::vector<std::thread> workers;
    for (int t = 0; t < kThreads; ++t) {
        workers.emplace_back([t, &file, &running] {
            for (int k = 0; k < kEntries; ++k) {
                QString flags;
                if (k % 4 == 0) flags += QStringLiteral("toUser ");
                if (k % 10 == 0) flags += QStringLiteral("sendMsg");
                Logger::lg(entryText(t, k), flags, nullptr, file);
            }
            --running;
        });
    }
    // The main thread keeps its event loop going, as the program does: it draws the lines
    // and sends the reports the workers queue.
    QDeadlineTimer deadline(120000);
    auto busy = [&] {
        return running.load() > 0 || Logger::displayQueueCount() > 0 || !Logger::reportQueueSnapshot().isEmpty() ||
               (Logger::displayTimer() && Logger::displayTimer()->mode() != 0) ||
               (Logger::reportTimer() && Logger::reportTimer()->mode() != 0);
    };
    while (busy() && !deadline.hasExpired()) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    for (auto& w : workers) w.join();
    QCoreApplication::processEvents();

    EXPECT_EQ(Logger::displayQueueCount(), 0);
    EXPECT_EQ(Logger::displayTimer()->mode(), 0);
    EXPECT_EQ(Logger::reportTimer()->mode(), 0);

    // Every file entry whole, in each thread's own order.
    QFile f(file.posixPath());
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QStringList lines = QString::fromUtf8(f.readAll()).split('\n', Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), kThreads * kEntries);
    static const QRegularExpression entry(
        QStringLiteral("^\\d{4}\\.\\d{2}\\.\\d{2} \\d{2}:\\d{2}:\\d{2} T(\\d)-(\\d+) ([a-h])\\3{299}$"));
    int next[kThreads] = {};
    for (const QString& line : lines) {
        const auto m = entry.match(line);
        ASSERT_TRUE(m.hasMatch()) << line.left(80).toStdString();
        const int t = m.captured(1).toInt();
        EXPECT_EQ(m.captured(3), QString(QChar(u'a' + t)));
        EXPECT_EQ(m.captured(2).toInt(), next[t]++);
    }

    // Every screen line drawn exactly once, each thread's lines in order.
    QStringList expectedRows, rows = grid.texts();
    for (int t = 0; t < kThreads; ++t)
        for (int k = 0; k < kEntries; k += 4) expectedRows << entryText(t, k);
    ASSERT_EQ(rows.size(), expectedRows.size());
    int lastK[kThreads];
    std::fill(std::begin(lastK), std::end(lastK), -1);
    for (const QString& r : rows) {
        ASSERT_TRUE(expectedRows.contains(r)) << r.left(20).toStdString();
        const int t = r.mid(1, 1).toInt();
        const int k = r.section(QLatin1Char('-'), 1).section(QLatin1Char(' '), 0, 0).toInt();
        EXPECT_GT(k, lastK[t]);
        lastK[t] = k;
    }

    // Every report sent once.
    QStringList expectedReports;
    for (int t = 0; t < kThreads; ++t)
        for (int k = 0; k < kEntries; k += 10) expectedReports << entryText(t, k);
    QStringList sentTexts;
    for (const QString& u : sent) sentTexts << reportText(u);
    sentTexts.sort();
    expectedReports.sort();
    EXPECT_EQ(sentTexts, expectedReports);
}

// Many threads making the first call at once still share one display timer.
TEST_F(LoggerThreads, FirstCallsRacingCreateOneTimer) {
    Logger::resetForTests();
    std::atomic<bool> go{false};
    std::vector<std::thread> workers;
    std::vector<AppTimer*> seen(kThreads, nullptr);
    for (int t = 0; t < kThreads; ++t) {
        workers.emplace_back([t, &go, &seen] {
            while (!go.load()) std::this_thread::yield();
            Logger::lg(QStringLiteral("race"), QStringLiteral("withoutDate"));
            seen[t] = Logger::displayTimer();
        });
    }
    go = true;
    for (auto& w : workers) w.join();
    ASSERT_NE(seen[0], nullptr);
    for (AppTimer* t : seen) EXPECT_EQ(t, seen[0]);
    EXPECT_EQ(seen[0]->thread(), QCoreApplication::instance()->thread());
}

}  // namespace
