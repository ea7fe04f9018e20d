/*
 * Notes a start time on each of two independent clocks and logs the difference when asked. The lap
 * methods leave the start alone, so repeated laps grow from the same point, while the _restart
 * methods move it to now. Start() affects only the methods that count whole seconds, StartMicro()
 * only the microsecond ones.
 */
#include "core/Stopwatch.h"

#include <QDateTime>
#include <chrono>

#include "core/Logger.h"
#include "core/SystemUtils.h"

Stopwatch::Clocks Stopwatch::systemClocks() {
    return Clocks{
        [] { return static_cast<double>(QDateTime::currentDateTime().toSecsSinceEpoch()); },
        [] {
            using namespace std::chrono;
            // Counts from an arbitrary point, so only differences mean something, but it does not
            // jump when the system time is set.
            return static_cast<double>(duration_cast<microseconds>(steady_clock::now().time_since_epoch()).count());
        }};
}

Stopwatch::Stopwatch() : Stopwatch(systemClocks()) {}

Stopwatch::Stopwatch(Clocks clocks) : clocks_(std::move(clocks)) {
    // Both clocks start here, so a lap works without an earlier Start().
    Start();
    StartMicro();
}

void Stopwatch::Start() { startTotalSeconds_ = clocks_.dateTotalSeconds(); }

void Stopwatch::StartMicro() { startMicroseconds_ = clocks_.microseconds(); }

int Stopwatch::readLapSeconds() {
    lapTotalSeconds_ = clocks_.dateTotalSeconds();
    // Whole seconds of the date are compared: a start at 10.9 and a lap at 11.1 read as 10 and 11
    // and give 1.
    return static_cast<int>(lapTotalSeconds_ - startTotalSeconds_);
}

void Stopwatch::lapSeconds(const QString& label) {
    const int elapsed = readLapSeconds();
    QString line = SystemUtils::secondsToTimeText(elapsed, false, false);
    line += label.isEmpty() ? QStringLiteral(" lap seconds it took.") : QStringLiteral(" lap seconds for: ") + label;
    Logger::lg(line, QStringLiteral("toUser"));
}

void Stopwatch::lapMicroSeconds(const QString& label) {
    const double seconds = (clocks_.microseconds() - startMicroseconds_) / 1000000.0;
    Logger::lg(QString::number(seconds) + QStringLiteral(" lap seconds for: ") + label, QStringLiteral("toUser"));
}

void Stopwatch::elapsedSeconds_restart(const QString& label) {
    const int elapsed = readLapSeconds();
    // Restarted before logging, so the time the log call takes counts towards the next
    // measurement.
    Start();
    Logger::lg(SystemUtils::secondsToTimeText(elapsed, false, false) + QStringLiteral(" for: ") + label,
               QStringLiteral("toUser"));
}

void Stopwatch::elapsedMicroSeconds_restart(const QString& label) {
    const double seconds = (clocks_.microseconds() - startMicroseconds_) / 1000000.0;
    StartMicro();
    Logger::lg(QString::number(seconds) + QStringLiteral(" seconds for: ") + label, QStringLiteral("toUser"));
}
