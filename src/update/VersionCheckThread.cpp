/*
 * Runs the version check on a worker and keeps its state, result and start values in one Shared
 * block, owned jointly by the object and the running worker. Start fills the block and hands
 * runCheck to Work::run; runCheck reads the info feed, decides by build number and fetches the
 * details only for the answer "ja". The accessors copy single fields out under the block's mutex,
 * so two calls in a row can straddle the end of a run.
 */
#include "update/VersionCheckThread.h"

#include <QUrl>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>

#include "core/AppConstants.h"
#include "core/ExceptionReporter.h"
#include "core/Logger.h"
#include "core/Services.h"
#include "core/Work.h"
#include "settings/Prefs.h"
#include "update/UpdateHttp.h"

// The mutex guards every field except cancelled, which is atomic because the request's callback
// reads it without the lock. running, not state, is what the condition variable waits on.
struct VersionCheckThread::Shared {
    mutable std::mutex m;
    std::condition_variable cv;
    bool running = false;
    std::atomic<bool> cancelled{false};  // the owner has gone: the request is abandoned
    bool ignoreSkip = false;
    int timeoutSeconds = 10;
    int starts = 0;
    QString state = QStringLiteral("undecided");
    QString remoteVersion;
    UpdateInfo info;
    QString details;
};

void VersionCheckThread::installPlaceholder(Services& services) {
    // The check is looked up at each use instead of being captured, so one made or replaced later
    // is found. A check that has read nothing yet gives an empty text, not nullopt.
    services.registerPlaceholder(QStringLiteral("#AvailableVersion#"), [&services]() -> std::optional<QString> {
        if (auto check = services.versionCheck()) return check->RemoteVersion();
        return std::nullopt;
    });
}

namespace {

// One run of the check; returns the final state.
QString runCheck(const std::shared_ptr<VersionCheckThread::Shared>& s, Services& services) {
    bool ignoreSkip;
    int timeoutSeconds;
    {
        // Copied out so that the lock is not held during the network requests. A Start that
        // arrives after this copy no longer changes this run.
        std::lock_guard<std::mutex> lock(s->m);
        ignoreSkip = s->ignoreSkip;
        timeoutSeconds = s->timeoutSeconds;
    }
    AppConstants& c = services.requireConstants();
    UpdateHttp::Options options;
    // Zero and negative time-outs become one second: 0 gives 1000 ms, 10 gives 10000 ms. The same
    // options serve both requests, so the limit is not one for their sum.
    options.timeoutMs = std::max(1, timeoutSeconds) * 1000;
    options.maxBytes = 64 * 1024;
    options.cancelled = [s] { return s->cancelled.load(); };
    const UpdateHttp::Result infoReply = UpdateHttp::get(QUrl(c.updateInfoURL), options);
    if (!infoReply.ok) return QStringLiteral("error: ") + infoReply.error;
    UpdateInfo info;
    QString why;
    if (!UpdateFeed::parseInfo(infoReply.body, &info, &why)) return QStringLiteral("error: ") + why;
    {
        // Published before the decision, so the version is also known when the answer is "nein" or
        // the details cannot be fetched.
        std::lock_guard<std::mutex> lock(s->m);
        s->remoteVersion = info.version;
    }
    const auto prefs = services.prefs();
    const QString skipped = prefs ? prefs->skipBuildNr() : QString();
    const QString answer = UpdateFeed::decide(info.build, c.build, skipped, ignoreSkip);
    if (answer != QStringLiteral("ja")) return answer;
    const UpdateHttp::Result detailsReply = UpdateHttp::get(QUrl(c.updateDetailsURL), options);
    if (!detailsReply.ok) return QStringLiteral("error: ") + detailsReply.error;
    // Info and details change together and only after both replies arrived; a failed details
    // request leaves the pair of an earlier "ja" in place.
    std::lock_guard<std::mutex> lock(s->m);
    s->info = info;
    s->details = UpdateFeed::parseDetails(detailsReply.body);
    return answer;
}

}  // namespace

VersionCheckThread::VersionCheckThread(Services& services)
    : services_(services), shared_(std::make_shared<Shared>()) {}

// A check still running is abandoned and waited for: its network objects must not outlive
// the application object (the process exits right after the last owner lets go).
VersionCheckThread::~VersionCheckThread() {
    // The flag has to come before the wait, else the wait could last as long as the requests
    // themselves.
    shared_->cancelled = true;
    waitUntilDone(10000);
}

void VersionCheckThread::Start(bool ignoreSkippedBuild, int timeoutSeconds) {
    auto s = shared_;
    {
        std::lock_guard<std::mutex> lock(s->m);
        s->ignoreSkip = ignoreSkippedBuild;
        s->timeoutSeconds = timeoutSeconds;
        ++s->starts;
        // A Start during a run still stores its values and counts, but makes no second worker: two
        // quick calls give starts 2 and one run.
        if (s->running) return;
        s->running = true;
        s->state = QStringLiteral("busy");
    }
    Work::run(QStringLiteral("VersionCheckThread"), [s, &services = services_] {
        // This text remains the result if something other than a RuntimeException unwinds the
        // lambda.
        QString result = QStringLiteral("error: the version check failed");
        // Declared after result, so its destructor runs while result still exists and reads the
        // final text through the pointer. It also runs after the log line, so a waiter wakes only
        // when that is written.
        struct Finish {
            std::shared_ptr<Shared> s;
            QString* result;
            ~Finish() {
                {
                    std::lock_guard<std::mutex> lock(s->m);
                    s->state = *result;
                    s->running = false;
                }
                s->cv.notify_all();
            }
        } finish{s, &result};
        try {
            result = runCheck(s, services);
        } catch (RuntimeException& e) {
            result = QStringLiteral("error: ") + e.Message;
        }
        if (ExceptionReporter::debugLevelUpdate >= 1) Logger::lg(QStringLiteral("version check: ") + result);
    });
}

QString VersionCheckThread::State() const {
    std::lock_guard<std::mutex> lock(shared_->m);
    return shared_->state;
}

QString VersionCheckThread::RemoteVersion() const {
    std::lock_guard<std::mutex> lock(shared_->m);
    return shared_->remoteVersion;
}

UpdateInfo VersionCheckThread::RemoteInfo() const {
    std::lock_guard<std::mutex> lock(shared_->m);
    return shared_->info;
}

QString VersionCheckThread::RemoteDetails() const {
    std::lock_guard<std::mutex> lock(shared_->m);
    return shared_->details;
}

bool VersionCheckThread::isRunning() const {
    std::lock_guard<std::mutex> lock(shared_->m);
    return shared_->running;
}

bool VersionCheckThread::ignoreSkip() const {
    std::lock_guard<std::mutex> lock(shared_->m);
    return shared_->ignoreSkip;
}

int VersionCheckThread::timeoutSeconds() const {
    std::lock_guard<std::mutex> lock(shared_->m);
    return shared_->timeoutSeconds;
}

int VersionCheckThread::starts() const {
    std::lock_guard<std::mutex> lock(shared_->m);
    return shared_->starts;
}

void VersionCheckThread::setState(const QString& state) {
    std::lock_guard<std::mutex> lock(shared_->m);
    // Leaves running alone: after setting "busy" here, isRunning is still false and waitUntilDone
    // returns at once.
    shared_->state = state;
}

void VersionCheckThread::setRemoteVersion(const QString& version) {
    std::lock_guard<std::mutex> lock(shared_->m);
    shared_->remoteVersion = version;
}

bool VersionCheckThread::waitUntilDone(int timeoutMs) const {
    std::unique_lock<std::mutex> lock(shared_->m);
    // The predicate is tested first, so with no run in progress this returns true without waiting;
    // it also absorbs spurious wake-ups.
    return shared_->cv.wait_for(lock, std::chrono::milliseconds(timeoutMs), [this] { return !shared_->running; });
}
