/*
 * Each handle is one atomic shared by the owner, the list and the queued jobs. The job queued by
 * take stores the token there, or -1. The job queued by release and detach both swap in -1 and end
 * only what they got back, so a token is ended once.
 */
#include "ui/main/SleepInhibitions.h"

#include <QScopeGuard>

#include "core/App.h"
#include "core/SystemEnvironment.h"

SleepInhibitions::Handle SleepInhibitions::take(const QString& reason, std::function<void(const Handle&)> refused) {
    if (!App::Environment()) return nullptr;
    // Refused and ended handles leave the list here; one still at Taking (-2) stays for detach.
    std::erase_if(taken_, [](const Handle& h) { return h->load() == -1; });
    auto handle = std::make_shared<std::atomic<int>>(Taking);
    taken_.push_back(handle);
    if (!work_) work_ = std::make_unique<LibraryWork>();
    work_->queue(
        QStringLiteral("SleepInhibitions.take"),
        [handle, reason] {
            int held = -1;  // also when the call throws
            const auto answer = qScopeGuard([&] { handle->store(held); });
            if (auto env = App::Environment()) held = env->idleSleepAssertionToken(reason);
        },
        [handle, refused = std::move(refused)](bool) {
            if (handle->load() == -1 && refused) refused(handle);
        });
    return handle;
}

void SleepInhibitions::release(const Handle& handle) {
    if (!handle) return;
    if (!work_) work_ = std::make_unique<LibraryWork>();
    work_->queue(
        QStringLiteral("SleepInhibitions.release"),
        [handle] {
            const int held = handle->exchange(-1);
            if (held < 0) return;
            if (auto env = App::Environment()) env->idleSleepAssertionRelease(held);
        },
        {});
}

void SleepInhibitions::detach() {
    // The worker goes first: no running take can then store a token after the loop has passed its
    // handle.
    work_.reset();
    if (auto env = App::Environment())
        for (const Handle& h : taken_) {
            const int held = h->exchange(-1);
            if (held >= 0) env->idleSleepAssertionRelease(held);
        }
    taken_.clear();
}
