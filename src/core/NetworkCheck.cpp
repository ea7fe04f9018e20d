// SystemUtils::isOnline: is the network there? One DNS lookup, its answer kept for 2 seconds.
#include <chrono>
#include <mutex>

#include "core/App.h"
#include "core/DNSCheckThread.h"
#include "core/SystemUtils.h"
#include "core/TextCI.h"

namespace {
std::mutex g_mutex;
bool g_haveAnswer = false;  // no check has completed yet
double g_lastCheck = 0;     // seconds of the monotonic clock when the last check ended
bool g_lastAnswer = false;
std::function<double()> g_clock;

double nowSeconds() {
    std::function<double()> clock;
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        clock = g_clock;
    }
    if (clock) return clock();
    using namespace std::chrono;
    return duration_cast<microseconds>(steady_clock::now().time_since_epoch()).count() / 1000000.0;
}
}  // namespace

namespace OnlineCheck {
void setClockForTests(std::function<double()> secondsNow) {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_clock = std::move(secondsNow);
}

void resetCacheForTests() {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_haveAnswer = false;
    g_lastCheck = 0;
    g_lastAnswer = false;
}
}  // namespace OnlineCheck

namespace SystemUtils {

bool isOnline(int timeoutSeconds, const QString& hostIn) {
    QString host = hostIn;
    if (host.isEmpty()) {
        host = App::requireConstants().homepageURL;
        const qsizetype at = TextCI::indexOf(host, QStringLiteral("http://"));
        if (at >= 0) host.remove(at, 7);
    }
    // A reserved name never resolves: answer at once, without asking any DNS server.
    if (host.endsWith(QStringLiteral(".invalid"), Qt::CaseInsensitive)) return false;

    const double now = nowSeconds();
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        if (g_haveAnswer && now < g_lastCheck + 2.0) return g_lastAnswer;
    }
    const bool answer = DNSCheckThread::Check(host, timeoutSeconds, QString());
    const double done = nowSeconds();
    std::lock_guard<std::mutex> lock(g_mutex);
    g_haveAnswer = true;
    g_lastCheck = done;
    g_lastAnswer = answer;
    return answer;
}

}  // namespace SystemUtils
