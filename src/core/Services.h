#pragma once
// The program's shared services in one object: its constants, preferences, system
// environment, the iTunes bridge, the controller, the quitting flag, the debug levels and
// the texts' placeholders. The composition at start (the program's start, the stand-in's
// main, each test program's main) fills one and hands it to the objects it builds, through
// their constructors or a call parameter; logic uses the instance it was given.
//
// The shell and the windows reach the process's instance through the `App::` and
// `Globals::` shorthands (core/App.h, core/Globals.h), which read `Services::program()`.
#include <QHash>
#include <QString>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

class AppConstants;
class AppController;
class ITunesBridge;
class MediaDevice;
class Prefs;
class SystemEnvironment;
class VersionCheckThread;

// The program is quitting. Only ever goes from false to true: once a quit has begun,
// nothing (not the software update either) may take it back mid-sequence.
class QuittingFlag {
public:
    bool load() const { return value_.load(); }
    operator bool() const { return value_.load(); }
    void set() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            value_.store(true);
            for (const auto& [id, wake] : wakes_) wake();
        }
        changed_.notify_all();
    }
    // Until the answer goes, `wake` is called when the quit begins (at once when it has
    // begun): a wait on something else that the quit must cut short hears it. `wake` is
    // called under the flag's lock: it only wakes its waiter.
    [[nodiscard]] std::shared_ptr<void> onSet(std::function<void()> wake) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (value_.load()) wake();
        const quint64 id = ++lastWake_;
        wakes_.emplace_back(id, std::move(wake));
        return std::shared_ptr<void>(nullptr, [this, id](void*) {
            std::lock_guard<std::mutex> held(mutex_);
            std::erase_if(wakes_, [id](const auto& w) { return w.first == id; });
        });
    }
    // Waits `ms` milliseconds, or less when the quit begins meanwhile.
    void waitFor(int ms) const {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait_for(lock, std::chrono::milliseconds(ms), [this] { return value_.load(); });
    }
    // Test processes run many "program lifetimes"; nothing else calls this.
    void resetForTests() { value_.store(false); }

private:
    std::atomic<bool> value_{false};
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::vector<std::pair<quint64, std::function<void()>>> wakes_;
    quint64 lastWake_ = 0;
};

// How much each area logs (0 nothing extra); read from any thread.
struct DebugLevels {
    std::atomic<int> scan{0};
    std::atomic<int> device{0};
    std::atomic<int> reader{0};
    std::atomic<int> transfer{0};
    std::atomic<int> library{0};
    void reset();
};

// The run's transfer totals, added to by every copy queue.
struct TransferTotals {
    std::atomic<int> itemsCopied{0};
    std::atomic<int> itemsFailed{0};
    std::atomic<int> playlistsCopied{0};
    std::atomic<int> playlistsFailed{0};
    std::atomic<int> entriesCopied{0};
    std::atomic<int> entriesFailed{0};
};

class Services {
public:
    Services();
    ~Services();
    Services(const Services&) = delete;
    Services& operator=(const Services&) = delete;

    // The constants; nullptr before the start made them.
    AppConstants* constants() const { return constantsRaw_.load(); }
    // Throws NilObjectException when the constants do not exist yet.
    AppConstants& requireConstants() const;
    void setConstants(std::shared_ptr<AppConstants> constants);

    std::shared_ptr<Prefs> prefs() const;
    void setPrefs(std::shared_ptr<Prefs> prefs);

    // Throws NilObjectException before the environment exists.
    std::shared_ptr<SystemEnvironment> environment() const;
    void setEnvironment(std::shared_ptr<SystemEnvironment> environment);

    std::shared_ptr<VersionCheckThread> versionCheck() const;
    void setVersionCheck(std::shared_ptr<VersionCheckThread> check);

    std::shared_ptr<ITunesBridge> iTunes() const;
    void setITunes(std::shared_ptr<ITunesBridge> bridge);

    // nullptr before the shell made its controller (and in programs without windows).
    AppController* controller() const { return controller_.load(); }
    void setController(AppController* controller) { controller_.store(controller); }
    std::atomic<AppController*>& controllerSlot() { return controller_; }

    QuittingFlag& quitting() { return quitting_; }
    const QuittingFlag& quitting() const { return quitting_; }
    DebugLevels& debug() { return debug_; }
    const DebugLevels& debug() const { return debug_; }
    TransferTotals& totals() { return totals_; }

    // The scan on device notifications is on (the shell turns it on once started).
    std::atomic<bool>& notificationScansEnabled() { return notificationScans_; }
    // Keep the readers' temporary folders for debugging.
    std::atomic<bool>& keepTempFolder() { return keepTempFolder_; }

    // The software-update window is open: scans are refused, copies and reads slow down.
    bool updateWindowOpen() const { return updateWindowOpen_.load(); }
    void setUpdateWindowOpen(bool open) { updateWindowOpen_.store(open); }

    // Fills "#DeviceType#", "#DeviceName#", "#AppName#", "#AppVersion#", "#AppEmail#" and
    // "#AvailableVersion#", each matched without regard to case, in that order. The
    // device and update placeholders are filled by what higher layers registered; no
    // registration or no value (nullopt) leaves the placeholder in the text.
    QString expandPlaceholders(const QString& text) const;
    using PlaceholderValue = std::function<std::optional<QString>()>;
    void registerPlaceholder(const QString& placeholder, PlaceholderValue value);

    // The process's instance, for the shell's shorthands and the composition.
    static Services& program();

private:
    QString expandRegistered(QString text, const QString& placeholder) const;

    mutable std::mutex mutex_;
    std::shared_ptr<AppConstants> constants_;
    std::atomic<AppConstants*> constantsRaw_{nullptr};
    std::shared_ptr<Prefs> prefs_;
    std::shared_ptr<SystemEnvironment> environment_;
    std::shared_ptr<VersionCheckThread> versionCheck_;
    std::shared_ptr<ITunesBridge> iTunes_;
    std::atomic<AppController*> controller_{nullptr};
    QuittingFlag quitting_;
    DebugLevels debug_;
    TransferTotals totals_;
    std::atomic<bool> updateWindowOpen_{false};
    std::atomic<bool> notificationScans_{false};
    std::atomic<bool> keepTempFolder_{false};
    QHash<QString, PlaceholderValue> placeholders_;
};
