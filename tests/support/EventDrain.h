#pragma once
// Waits for an event instead of a time: the event loop runs until a zero-time timer
// started now has fired, so every event posted before it (a queued call, a zero-time
// timer started earlier) has been handled. A test that asserts that something did not
// happen drains first, then looks.
#include <QCoreApplication>
#include <QTimer>
#include <QTest>

inline bool drainEvents(int timeoutMs = 30000) {
    bool reached = false;
    QTimer::singleShot(0, QCoreApplication::instance(), [&reached] { reached = true; });
    return QTest::qWaitFor([&reached] { return reached; }, timeoutMs);
}
