/*
 * Brings the result of the version check to the user and carries out the update. UpdateCenter
 * polls the check by timer and on "ja" creates the current Updater and has the presenter show it.
 * PrepareANDtriggerDownload hands runDownloadAndInstall to a background job, which downloads,
 * verifies and installs, and reports by posting to the application object. The posts hold weak
 * references, so an Updater that is gone merely loses its messages. Cancel only sets a flag, which
 * the job looks at between its steps and during the transfer.
 */
#include "update/Updater.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QFile>
#include <QTimer>
#include <QUrl>
#include <utility>

#include "core/AppConstants.h"
#include "core/ExceptionReporter.h"
#include "core/Logger.h"
#include "core/SafeCall.h"
#include "core/Services.h"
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

UpdateCenter::UpdateCenter(Services& services) : services_(services) {}

UpdateCenter::~UpdateCenter() { dropPollingTimer(); }

void UpdateCenter::dropPollingTimer() {
    if (timer_) {
        timer_->stop();
        timer_.release()->deleteLater();  // may be running its own timeout right now
    }
}

void UpdateCenter::StartPolling(const QString& mode, QObject* parent, QObject* statusLabel, bool showResult) {
    // A new request replaces one that is still polling, so there is one timer at most.
    dropPollingTimer();
    mode_ = mode;
    parent_ = parent;
    label_ = statusLabel;
    hasLabel_ = statusLabel != nullptr;
    showResult_ = showResult;
    timer_ = std::make_unique<QTimer>();
    timer_->setInterval(1001);
    QObject::connect(timer_.get(), &QTimer::timeout,
                     [this] { safeCall(QStringLiteral("Updater.PollTimer_Action"), [this] { PollTimer_Action(); }); });
    timer_->start();
}

void UpdateCenter::PollTimer_Action() {
    const auto check = services_.versionCheck();
    // Without a check object the state is "undecided", which ends the polling and counts as an
    // error below. That is why `check` can be used untested in the "ja" branch.
    const QString state = check ? check->State() : QStringLiteral("undecided");
    if (state == QStringLiteral("busy")) return;
    // Stop polling before anything is shown: a message sheet runs its own event loop, in
    // which this timer must not fire again.
    const QString mode = mode_;
    const QPointer<QObject> parent = parent_, label = label_;
    const bool hasLabel = hasLabel_, showResult = showResult_;
    dropPollingTimer();
    const auto pres = presenter_;
    if (state == QStringLiteral("ja")) {
        if (hasLabel && label && pres) pres->setStatusLabel(label, CommonText::NewerRelease());
        // While an Updater is current, a further "ja" opens no second window; Release makes room
        // for the next one.
        if (!current_) {
            auto updater = std::make_shared<Updater>(check->RemoteInfo(), check->RemoteDetails(), services_);
            updater->setQuitHandler(quitHandler_);
            current_ = updater;
            if (pres) pres->showUpdateWindow(updater, mode, parent);
        }
        return;
    }
    QString text = state == QStringLiteral("nein") ? CommonText::NoUpdateAvailable() : CommonText::UpdateCheckError();
    // A copy built without an update server cannot fail a check: it has nothing to ask.
    const AppConstants* c = services_.constants();
    // "nein" is a real answer and keeps its own text. For other states a missing server explains
    // the result better than the general error, which stays in use when there are no constants.
    const bool noServer = state != QStringLiteral("nein") && c && !UpdateFeed::serverConfigured(QUrl(c->updateInfoURL));
    if (noServer) text = services_.expandPlaceholders(CommonText::NoUpdateServer());
    if (noServer && (hasLabel || showResult)) Logger::lg(text);
    // hasLabel is tested apart from `label`, which can be null by now: a result meant for a label
    // that is gone is dropped, not shown as a sheet instead.
    if (hasLabel) {
        if (label && pres) pres->setStatusLabel(label, text);
    } else if (showResult && pres) {
        pres->showMessageSheet(parent, text);
    }
}

void UpdateCenter::Release() {
    std::shared_ptr<Updater> old;
    // Swapped out first, so current_ is already empty while the view is detached and the object
    // possibly destroyed.
    old.swap(current_);
    if (old) old->setProgressView(nullptr);
}

Updater::Updater(const UpdateInfo& info, const QString& details, Services& services)
    : info_(info), details_(details), services_(services) {}

// A running download holds its own reference; nothing here touches the quitting flag.
Updater::~Updater() = default;

QString Updater::headingText() const {
    QString text = CommonText::UpdateAvailable();
    text.replace(QStringLiteral("#AvailableVersion#"), info_.version, Qt::CaseInsensitive);
    return services_.expandPlaceholders(text);
}

QString Updater::noteText() const { return info_.paid ? CommonText::PaidUpgrade() : CommonText::FreeUpdate(); }

// An empty result means the update may go ahead. runDownloadAndInstall asks this before it
// contacts the server, so a folder that cannot be replaced costs no download.
QString Updater::installBlocker(bool* homepageOffered) const {
    if (homepageOffered) *homepageOffered = false;
    switch (UpdateInstall::classify(UpdateInstall::programFolder())) {
    case UpdateInstall::FolderKind::Updatable:
        return QString();
    case UpdateInstall::FolderKind::NotWritable:
        return services_.expandPlaceholders(CommonText::NonWriteableFolder());
    case UpdateInstall::FolderKind::PackageManaged:
        if (homepageOffered) *homepageOffered = true;
        return services_.expandPlaceholders(QStringLiteral(
            "This copy of #AppName# belongs to your package manager, which also updates it. "
            "Please update it there, or get the new release from the homepage."));
    case UpdateInstall::FolderKind::Unmarked:
        if (homepageOffered) *homepageOffered = true;
        return services_.expandPlaceholders(QStringLiteral(
            "This copy of #AppName# was built or copied by hand and cannot update itself. "
            "Please get the new release from the homepage."));
    }
    return QString();
}

void Updater::IgnoreRelease() {
    if (auto prefs = services_.prefs()) prefs->setSkipBuildNr(info_.build);
}

// Quitting the program counts as a cancel, so the job does not go on downloading while the process
// wants to end.
bool Updater::cancelRequested() const { return cancel_.load() || services_.quitting().load(); }

void Updater::Cancel() { cancel_ = true; }

void Updater::say(const QString& text, const QString& flags) {
    // The background job calls this, so view_ is read and the signal emitted only in the posted
    // call, not here.
    std::weak_ptr<Updater> weak = weak_from_this();
    Threads::postTo(QCoreApplication::instance(), [weak, text, flags] {
        auto self = weak.lock();
        if (!self) return;
        if (self->view_)
            Logger::lg(text, QStringLiteral("toUser ") + flags, self->view_);
        else
            Logger::lg(text);
        Q_EMIT self->progressLine(text, flags);
    });
}

void Updater::PrepareANDtriggerDownload() {
    // Tests and sets in one step, so two quick calls start one download. cancel_ is reset only
    // after it; otherwise a second call would undo a cancel meant for the running job.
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
            // The exception left runDownloadAndInstall early, so its end has to be signalled from
            // here or a listener would keep waiting.
            Threads::postTo(QCoreApplication::instance(), [weak, message] {
                if (auto s = weak.lock()) Q_EMIT s->finished(false, message);
            });
        }
        self->running_ = false;
    });
}

// Runs on the background thread throughout. A failure reports finished(false) with its reason, a
// cancel finished(false) with an empty text, and success finished(true). The live folder is
// changed by the install call alone, so everything before it can be given up by deleting the
// downloaded file.
void Updater::runDownloadAndInstall() {
    std::weak_ptr<Updater> weak = weak_from_this();
    auto finish = [weak](bool ok, const QString& message) {
        Threads::postTo(QCoreApplication::instance(), [weak, ok, message] {
            if (auto s = weak.lock()) Q_EMIT s->finished(ok, message);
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

    AppConstants& c = services_.requireConstants();
    const QString folder = UpdateInstall::programFolder();
    say(services_.expandPlaceholders(CommonText::UpdatingApp()), QStringLiteral("FontCentered Font*16* FontBold"));
    say(CommonText::Preparing(), QString());
    const QString blocker = installBlocker();
    if (!blocker.isEmpty()) return fail(blocker);
    if (cancelRequested()) return cancelled();

    const QUrl url(c.serverBaseURL + c.updateFileName);
    // Asked here as well as inside get, because isOnline below is given the host name before get
    // runs.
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
    // QFile::rename does not overwrite, so a leftover file of this name would make the rename
    // after the download fail.
    QFile::remove(finalPath);
    QFile::remove(partPath);
    QFile part(partPath);
    if (!part.open(QIODevice::WriteOnly | QIODevice::Truncate)) return fail(QStringLiteral("cannot write ") + partPath);
    QCryptographicHash hash(QCryptographicHash::Sha256);
    UpdateHttp::Options options;
    options.timeoutMs = 30000;
    // The announced size is the ceiling. With 1000 bytes announced, a body of 1001 makes get
    // abort, and one that ends at 999 is caught by the size comparison below.
    options.maxBytes = info_.bytes;
    options.sink = [&](const QByteArray& chunk) {
        // Hashing the chunks as they arrive saves reading the file again. A short write, as on a
        // full disk, returns false and makes get abort. Since get passes on only the body of a 200
        // answer, a redirect's body reaches neither the hash nor the file.
        hash.addData(chunk);
        return part.write(chunk) == chunk.size();
    };
    options.cancelled = [this] { return cancelRequested(); };
    const UpdateHttp::Result r = UpdateHttp::get(url, options);
    // QFile buffers its writes, so an error may show only at this flush; it is judged together
    // with the sizes below.
    const bool written = part.flush();
    part.close();
    // The cancel flag is read again because it may have been set after the last poll. It takes
    // precedence over a download error, so a cancel is not reported as a failure.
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
    // Only a download of the right size and checksum gets the final name.
    if (!QFile::rename(partPath, finalPath)) {
        QFile::remove(partPath);
        return fail(QStringLiteral("cannot keep the download as ") + finalPath);
    }
    // The last point where a cancel counts; install is not interrupted once it has begun.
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
    // Runs later, when the Updater may be gone, so the handler is copied and the flag is bound by
    // reference to the one in services_. Scheduling and quitting happen even without the object;
    // only the signal needs it.
    Threads::postTo(QCoreApplication::instance(), [weak, folder, quit = quitHandler_, &quitting = std::as_const(services_.quitting())] {
        if (quitting.load()) {
            // The user quit meanwhile: the new release starts with the next launch, which
            // also removes the old folder.
            if (auto s = weak.lock()) Q_EMIT s->finished(true, QString());
            return;
        }
        // Set before quitting, because runPendingRelaunch reads the folder at the end of the
        // process.
        UpdateInstall::scheduleRelaunch(folder);
        if (auto s = weak.lock()) Q_EMIT s->finished(true, QString());
        if (quit) quit();
        else QCoreApplication::quit();  // reaches the application's close request
    });
}

#include "moc_Updater.cpp"
