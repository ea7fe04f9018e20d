/*
 * Obtains power assertions from one process-wide, replaceable inhibitor and remembers those held.
 * PowerAssertionStack::request asks the current inhibitor and stores the descriptor on success;
 * release and releaseHeld take one out and hand it back. The inhibitor and the stack each have
 * their own mutex.
 */
#include "platform/power/PowerInhibitor.h"

#include <algorithm>

#include "platform/services/ServiceRoutes.h"

namespace {
std::mutex g_mutex;
std::shared_ptr<PowerInhibitor> g_inhibitor;

// A program without the system's services holds no assertion and says nothing of it.
class NoPowerInhibitor : public PowerInhibitor {
public:
    InhibitResult inhibit(const QString&, const QString&) override {
        InhibitResult r;
        // Any code but 0 keeps PowerAssertionStack::request from recording a descriptor.
        r.code = 1;
        r.error = QStringLiteral("no power service in this program");
        r.quiet = true;
        return r;
    }
    int release(int) override { return 0; }
};
}  // namespace

std::shared_ptr<PowerInhibitor> PowerInhibitor::current() {
    std::lock_guard<std::mutex> lock(g_mutex);
    if (!g_inhibitor) {
        // The factory runs while g_mutex is held, and that mutex isn't recursive, so it must not
        // call current() or setCurrent(). After setCurrent(nullptr) the next call here builds a
        // new inhibitor.
        const auto make = ServiceRoutes::current().powerInhibitor;
        g_inhibitor = make ? make() : std::make_shared<NoPowerInhibitor>();
    }
    return g_inhibitor;
}

void PowerInhibitor::setCurrent(std::shared_ptr<PowerInhibitor> inhibitor) {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_inhibitor = std::move(inhibitor);
}

InhibitResult FakePowerInhibitor::inhibit(const QString& type, const QString& reason) {
    types.append(type);
    reasons.append(reason);
    InhibitResult r;
    // The request is already recorded by now, so failed attempts show up in types and reasons too,
    // but use up no descriptor.
    if (failCode != 0) {
        r.code = failCode;
        r.error = QStringLiteral("fake failure");
        r.quiet = failQuietly;
        return r;
    }
    r.fd = nextFd++;
    held.push_back(r.fd);
    return r;
}

int FakePowerInhibitor::release(int fd) {
    released.push_back(fd);
    std::erase(held, fd);
    return releaseCode;
}

InhibitResult PowerAssertionStack::request(const QString& type, const QString& reason) {
    InhibitResult r = PowerInhibitor::current()->inhibit(type, reason);
    if (r.code == 0) {
        std::lock_guard<std::mutex> lock(mutex_);
        fds_.push_back(r.fd);
    }
    return r;
}

int PowerAssertionStack::release(bool* hadOne) {
    int fd = -1;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (fds_.empty()) {
            if (hadOne) *hadOne = false;
            return 0;
        }
        // The newest goes first: with 5 and 7 held, 7 is released. An empty stack also returns 0,
        // so only hadOne tells it from a successful release.
        fd = fds_.back();
        fds_.pop_back();
    }
    if (hadOne) *hadOne = true;
    return PowerInhibitor::current()->release(fd);
}

int PowerAssertionStack::releaseHeld(int fd, bool* hadOne) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        const auto it = std::find(fds_.begin(), fds_.end(), fd);
        if (fd < 0 || it == fds_.end()) {
            if (hadOne) *hadOne = false;
            return 0;
        }
        // Taken out before the inhibitor is called, so two threads can't release the same entry,
        // and the call runs without the lock. With 5, 7 and 9 held, releasing 7 leaves 5 and 9 in
        // order.
        fds_.erase(it);
    }
    if (hadOne) *hadOne = true;
    return PowerInhibitor::current()->release(fd);
}

int PowerAssertionStack::size() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return int(fds_.size());
}

PowerAssertionStack& PowerAssertionStack::instance() {
    static PowerAssertionStack stack;
    return stack;
}
