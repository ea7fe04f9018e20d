#include "update/Updater.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QFile>
#include <QTimer>
#include <QUrl>
#include <mutex>

#include "core/App.h"
#include "core/ExceptionReporter.h"
#include "core/Globals.h"
#include "core/Logger.h"
#include "core/SafeCall.h"
#include "core/SystemUtils.h"
#include "core/TextConstants.h"
#include "core/Threads.h"
#include "core/Work.h"
#include "settings/Prefs.h"
#include "update/UpdateFeed.h"
#include "update/UpdateHttp.h"
#include "update/UpdateInstall.h"
#include "update/VersionCheckThread.h"

namespace CommonText {
FL_TEXT_CONSTANT(CommonText, NoUpdateServer, "No update server is configured for this copy of #AppName#.")
}

namespace {

struct Polling {
    std::unique_ptr<QTimer> timer;
    QString mode;
    QPointer<QObject> parent;
    QPointer<QObject> label;
    bool hasLabel = false;
    bool showResult = false;
};

// Main-thread state: the polling, the presenter and App.Updater.
Polling& polling() {
    static Polling p;
    return p;
}
std::mutex g_mutex;
std::shared_ptr<Updater::Presenter> g_presenter;
std::shared_ptr<Updater> g_current;
std::function<void()> g_quitHandler;

std::shared_ptr<Updater::Presenter> presenter() {
    std::lock_guard<std::mutex> lock(g_mutex);
    return g_presenter;
}

void dropPollingTimer() {
    Polling& p = polling();
    if (p.timer) {
        p.timer->stop();
        p.timer.release()->deleteLater();  // may be running its own timeout right now
    }
}

}  // namespace

void Updater::setPresenter(std::shared_ptr<Presenter> p) {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_presenter = std::move(p);
}

void Updater::setQuitHandler(std::function<void()> handler) {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_quitHandler = std::move(handler);
}

void Updater::StartPolling(const QString& mode, QObject* parent, QObject* statusLabel, bool showResult) {
    Polling& p = polling();
    dropPollingTimer();
    p.mode = mode;
    p.parent = parent;
    p.label = statusLabel;
    p.hasLabel = statusLabel != nullptr;
    p.showResult = showResult;
    p.timer = std::make_unique<QTimer>();
    p.timer->setInterval(1001);
    QObject::connect(p.timer.get(), &QTimer::timeout, [] { safeCall(QStringLiteral("Updater.PollTimer_Action"), &PollTimer_Action); });
    p.timer->start();
}

bool Updater::isPolling() { return polling().timer != nullptr; }

void Updater::PollTimer_Action() {
    Polling& p = polling();
    const auto check = App::VersionCheck();
    const QString state = check ? check->State() : QStringLiteral("undecided");
    if (state == QStringLiteral("busy")) return;
    // Stop polling before anything is shown: a message sheet runs its own event loop, in
    // which this timer must not fire again.
    const QString mode = p.mode;
    const QPointer<QObject> parent = p.parent, label = p.label;
    const bool hasLabel = p.hasLabel, showResult = p.showResult;
    dropPollingTimer();
    const auto pres = presenter();
    if (state == QStringLiteral("ja")) {
        if (hasLabel && label && pres) pres->setStatusLabel(label, CommonText::NewerRelease());
        if (!current()) {
            auto updater = std::make_shared<Updater>(check->RemoteInfo(), check->RemoteDetails());
            {
                std::lock_guard<std::mutex> lock(g_mutex);
                g_current = updater;
            }
            if (pres) pres->showUpdateWindow(updater, mode, parent);
        }
        return;
    }
    QString text = state == QStringLiteral("nein") ? CommonText::NoUpdateAvailable() : CommonText::UpdateCheckError();
    // A copy built without an update server cannot fail a check: it has nothing to ask.
    const AppConstants* c = App::Constants();
    const bool noServer = state != QStringLiteral("nein") && c && !UpdateFeed::serverConfigured(QUrl(c->updateInfoURL));
    if (noServer) text = Globals::ExpandPlaceholders(CommonText::NoUpdateServer());
    if (noServer && (hasLabel || showResult)) Logger::lg(text);
    if (hasLabel) {
        if (label && pres) pres->setStatusLabel(label, text);
    } else if (showResult && pres) {
        pres->showMessageSheet(parent, text);
    }
}

std::shared_ptr<Updater> Updater::current() {
    std::lock_guard<std::mutex> lock(g_mutex);
    return g_current;
}

void Updater::Release() {
    std::shared_ptr<Updater> old;
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        old.swap(g_current);
    }
    if (old) old->setProgressView(nullptr);
}

Updater::Updater(const UpdateInfo& info, const QString& details) : info_(info), details_(details) {}

// A running download holds its own reference; nothing here touches App::Quitting.
Updater::~Updater() = default;

QString Updater::headingText() const {
    QString text = CommonText::UpdateAvailable();
    text.replace(QStringLiteral("#AvailableVersion#"), info_.version, Qt::CaseInsensitive);
    return Globals::ExpandPlaceholders(text);
}

QString Updater::noteText() const { return info_.paid ? CommonText::PaidUpgrade() : CommonText::FreeUpdate(); }

QString Updater::installBlocker(bool* homepageOffered) const {
    if (homepageOffered) *homepageOffered = false;
    switch (UpdateInstall::classify(UpdateInstall::programFolder())) {
    case UpdateInstall::FolderKind::Updatable:
        return QString();
    case UpdateInstall::FolderKind::NotWritable:
        return Globals::ExpandPlaceholders(CommonText::NonWriteableFolder());
    case UpdateInstall::FolderKind::PackageManaged:
        if (homepageOffered) *homepageOffered = true;
        return Globals::ExpandPlaceholders(QStringLiteral(
            "This copy of #AppName# belongs to your package manager, which also updates it. "
            "Please update it there, or get the new release from the homepage."));
    case UpdateInstall::FolderKind::Unmarked:
        if (homepageOffered) *homepageOffered = true;
        return Globals::ExpandPlaceholders(QStringLiteral(
            "This copy of #AppName# was built or copied by hand and cannot update itself. "
            "Please get the new release from the homepage."));
    }
    return QString();
}

void Updater::IgnoreRelease() {
    if (auto prefs = App::Prefs()) prefs->setSkipBuildNr(info_.build);
}

bool Updater::cancelRequested() const { return cancel_.load() || App::Quitting.load(); }

void Updater::Cancel() { cancel_ = true; }

void Updater::say(const QString& text, const QString& flags) {
    std::weak_ptr<Updater> weak = weak_from_this();
    Threads::postTo(QCoreApplication::instance(), [weak, text, flags] {
        auto self = weak.lock();
        if (!self) return;
        if (self->view_)
            Logger::lg(text, QStringLiteral("toUser ") + flags, self->view_);
        else
            Logger::lg(text);
        emit self->progressLine(text, flags);
    });
}

void Updater::PrepareANDtriggerDownload() {
    if (running_.exchange(true)) return;
    cancel_ = false;
    auto self = shared_from_this();
    Work::runLong(QStringLiteral("Updater download"), [self] {
        try {
            self->runDownloadAndInstall();
        } catch (RuntimeException& e) {
            self->say(e.Message, QStringLiteral("FontRed"));
            std::weak_ptr<Updater> weak = self;
            const QString message = e.Message;
            Threads::postTo(QCoreApplication::instance(), [weak, message] {
                if (auto s = weak.lock()) emit s->finished(false, message);
            });
        }
        self->running_ = false;
    });
}

void Updater::runDownloadAndInstall() {
    std::weak_ptr<Updater> weak = weak_from_this();
    auto finish = [weak](bool ok, const QString& message) {
        Threads::postTo(QCoreApplication::instance(), [weak, ok, message] {
            if (auto s = weak.lock()) emit s->finished(ok, message);
        });
    };
    auto fail = [&](const QString& why) {
        say(why, QStringLiteral("FontRed"));
        say(CommonText::ErrorReportPrompt(), QStringLiteral("FontRed"));
        Logger::lg(QStringLiteral("Update failed: ") + why);
        finish(false, why);
    };
    auto cancelled = [&] {
        say(CommonText::Cancelled(), QString());
        finish(false, QString());
    };

    AppConstants& c = App::requireConstants();
    const QString folder = UpdateInstall::programFolder();
    say(Globals::ExpandPlaceholders(CommonText::UpdatingApp()), QStringLiteral("FontCentered Font*16* FontBold"));
    say(CommonText::Preparing(), QString());
    const QString blocker = installBlocker();
    if (!blocker.isEmpty()) return fail(blocker);
    if (cancelRequested()) return cancelled();

    const QUrl url(c.serverBaseURL + c.updateFileName);
    const QString refused = UpdateFeed::refusal(url);
    if (!refused.isEmpty()) return fail(refused);
    if (!SystemUtils::isOnline(8, url.host())) {
        say(CommonText::NoInternetForUpdate(), QStringLiteral("FontRed"));
        return finish(false, CommonText::NoInternetForUpdate());
    }
    if (cancelRequested()) return cancelled();

    say(CommonText::DownloadingUpdate(), QString());
    const QString temp = c.tempFolder.posixPath();
    QDir().mkpath(temp);
    const QString finalPath = temp + u'/' + c.updateFileName;
    const QString partPath = finalPath + QStringLiteral(".part");
    QFile::remove(finalPath);
    QFile::remove(partPath);
    QFile part(partPath);
    if (!part.open(QIODevice::WriteOnly | QIODevice::Truncate)) return fail(QStringLiteral("cannot write ") + partPath);
    QCryptographicHash hash(QCryptographicHash::Sha256);
    UpdateHttp::Options options;
    options.timeoutMs = 30000;
    options.maxBytes = info_.bytes;
    options.sink = [&](const QByteArray& chunk) {
        hash.addData(chunk);
        return part.write(chunk) == chunk.size();
    };
    options.cancelled = [this] { return cancelRequested(); };
    const UpdateHttp::Result r = UpdateHttp::get(url, options);
    const bool written = part.flush();
    part.close();
    if (!r.ok || r.cancelled || cancelRequested()) {
        QFile::remove(partPath);
        if (r.cancelled || cancelRequested()) return cancelled();
        return fail(QStringLiteral("The download failed: ") + r.error);
    }
    if (!written || r.received != info_.bytes || QFileInfo(partPath).size() != info_.bytes) {
        QFile::remove(partPath);
        return fail(QStringLiteral("The download is incomplete (%1 of %2 bytes).").arg(r.received).arg(info_.bytes));
    }
    if (hash.result() != info_.sha256) {
        QFile::remove(partPath);
        return fail(QStringLiteral("The download does not match its SHA-256 checksum."));
    }
    if (!QFile::rename(partPath, finalPath)) {
        QFile::remove(partPath);
        return fail(QStringLiteral("cannot keep the download as ") + finalPath);
    }
    if (cancelRequested()) {
        QFile::remove(finalPath);
        return cancelled();
    }

    say(CommonText::ExtractingData(), QString());
    say(CommonText::Updating(), QString());
    QString error;
    const bool installed = UpdateInstall::install(folder, finalPath, info_, &error);
    QFile::remove(finalPath);
    if (!installed) return fail(QStringLiteral("The update could not be installed: ") + error);

    say(CommonText::UpdateSuccessful(), QString());
    say(CommonText::FeelBetter(), QString());
    say(CommonText::Relaunching(), QString());
    Logger::lg(QStringLiteral("Update installed: ") + info_.version + QStringLiteral(" (build ") + info_.build +
               QStringLiteral(")"));
    Threads::postTo(QCoreApplication::instance(), [weak, folder] {
        if (App::Quitting.load()) {
            // The user quit meanwhile: the new release starts with the next launch, which
            // also removes the old folder.
            if (auto s = weak.lock()) emit s->finished(true, QString());
            return;
        }
        UpdateInstall::scheduleRelaunch(folder);
        if (auto s = weak.lock()) emit s->finished(true, QString());
        std::function<void()> quit;
        {
            std::lock_guard<std::mutex> lock(g_mutex);
            quit = g_quitHandler;
        }
        if (quit) {
            quit();
        } else {
            App::FastQuit = true;
            QCoreApplication::quit();  // reaches the application's close request
        }
    });
}

#include "moc_Updater.cpp"
