#pragma once
// Measures how long a piece of work took and logs the result ("toUser"). Two independent
// clocks: whole seconds from the date, and a microsecond counter.
#include <QString>
#include <functional>

class Stopwatch {
public:
    // Where the two clocks read the time; tests pass their own.
    struct Clocks {
        std::function<double()> dateTotalSeconds;  // whole seconds of the present date
        std::function<double()> microseconds;      // a monotonic microsecond counter
    };
    static Clocks systemClocks();

    Stopwatch();
    explicit Stopwatch(Clocks clocks);

    void lapSeconds(const QString& label);
    void lapMicroSeconds(const QString& label);
    void Start();
    void StartMicro();
    void elapsedSeconds_restart(const QString& label);
    void elapsedMicroSeconds_restart(const QString& label);

private:
    int readLapSeconds();

    Clocks clocks_;
    double lapTotalSeconds_ = 0;
    double startMicroseconds_ = 0;
    double startTotalSeconds_ = 0;
};
