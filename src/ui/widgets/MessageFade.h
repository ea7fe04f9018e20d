#pragma once
// Plays a fade on the main thread: one colour per timer tick, then the final colour.
// Never blocks the event loop; finishing early (a new line, a cleared view) jumps to the
// final colour.
#include <QList>
#include <QObject>
#include <QTimer>
#include <functional>

class MessageFade : public QObject {
    Q_OBJECT
public:
    using Apply = std::function<void(int target, unsigned rgb)>;
    explicit MessageFade(Apply apply, QObject* parent = nullptr);

    void start(int target, const QList<unsigned>& colours, double stepMicros, unsigned finalRgb);
    // Shows the final colour at once (when a fade runs).
    void finish();
    // Forgets the running fade without touching its target (the target is gone).
    void drop();
    bool running() const { return target_ >= 0; }
    int target() const { return target_; }

Q_SIGNALS:
    void finished(int target);

private:
    void tick();

    Apply apply_;
    QTimer timer_;
    int target_ = -1;
    QList<unsigned> colours_;
    int next_ = 0;
    unsigned final_ = 0;
};
