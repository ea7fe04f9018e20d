/*
 * Runs the program's launch as one ordered sequence: it detects a second copy, logs the
 * environment, shows the main window, renews the temporary folder, then checks the device
 * libraries, the system and iTunes versions and the licence before marking the controller
 * launched. A step ends the sequence by throwing: an early end or a reported exception still
 * reaches the version polling at the end, while a quit leaves without it. Many outside effects try
 * a callback in hooks_ first and use the real service only when none is set. step_ holds the name
 * of the latest named step for the error and early-exit reports. The application constants must
 * exist beforehand, because the launch both reads and changes them.
 */
#include "app/AppLauncher.h"

#include <QAction>
#include <QComboBox>
#include <QCoreApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QXmlStreamReader>
#include <QEventLoop>
#include <QMessageBox>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPushButton>
#include <QTimer>
#include <QUrl>
#include <QWidget>
#include <cerrno>
#include <filesystem>
#include <system_error>

#include <stdlib.h>
#include <unistd.h>

#include "app/QuitSequence.h"
#include "app/ShellController.h"
#include "core/App.h"
#include "core/AppTimer.h"
#include "core/ExceptionReporter.h"
#include "core/FileStringUtils.h"
#include "core/Globals.h"
#include "itunes/ITunesBridge.h"
#include "itunes/ScriptFiles.h"
#include "core/Logger.h"
#include "core/SingleInstance.h"
#include "core/SpecialFolders.h"
#include "core/SystemEnvironment.h"
#include "core/SystemUtils.h"
#include "core/TextConstants.h"
#include "devices/MobileDeviceLink.h"
#include "settings/Prefs.h"
#include "ui/widgets/MainMenuBar.h"
#include "ui/widgets/MainWindowInterface.h"
#include "ui/widgets/SystemUtilsWindows.h"
#include "ui/windows/UpdateWindow.h"
#include "update/Updater.h"
#include "update/VersionCheckThread.h"

namespace {
// Ends the launch where it stands: a quit began meanwhile.
struct QuitPoint {};
// Ends the launch early; the version polling still starts.
struct EarlyEnd {};

using FileStringUtils::errnoText;

using FileStringUtils::whyFolderUnusable;

// A folder of this run only, below the runtime folder, else the system's temporary folder.
// Its name is new and it is made with mode 0700, so nothing another user made there in
// advance is ever used. Null with `why` set when none can be made.
FolderItem makePrivateFolder(const QString& appName, QString* why) {
    // Candidates in order of preference. The runtime folder counts only as an absolute path, so an
    // unset or relative XDG_RUNTIME_DIR is passed over.
    QStringList bases;
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (runtime.startsWith(QLatin1Char('/'))) bases << runtime;
    bases << SpecialFolders::temporary().posixPath() << QStringLiteral("/tmp");
    // When the temporary folder is itself /tmp, the list would try it twice; the first entry
    // stays, so the order is kept.
    bases.removeDuplicates();
    for (const QString& base : bases) {
        // mkdtemp overwrites the six X characters in place, so the template needs a writable byte
        // array, and that same array holds the final path afterwards. With base /run/user/1000 and
        // appName Demo the template is /run/user/1000/Demo-XXXXXX.
        QByteArray name = QFile::encodeName(base + QLatin1Char('/') + appName + QStringLiteral("-XXXXXX"));
        if (::mkdtemp(name.data())) return FolderItem(QFile::decodeName(name));
        // Only the first failure is kept, so the reason belongs to the most preferred folder. This
        // relies on the caller passing in an empty string.
        if (why->isEmpty()) *why = base + QStringLiteral(": ") + errnoText(errno);
    }
    return {};
}
}  // namespace

void AppLauncher::trace(const QString& event) {
    if (hooks_.trace) hooks_.trace(event);
}

// Gives null when there is neither a hook nor a current controller. AppLaunch therefore tests the
// window before using it and can run without one.
MainWindowInterface* AppLauncher::mainWindow() {
    if (hooks_.mainWindow) return hooks_.mainWindow();
    ShellController* c = ShellController::current();
    return c ? c->MainWindow() : nullptr;
}

// Builds the log line for the system, for example "*OS*: 12 (Debian, Linux 6.1)". The bracketed
// part is put together before it is appended, so if the environment throws a RuntimeException the
// line stays whole as "*OS*: 12".
QString AppLauncher::osLine(const QString& osVersion) {
    QString line = QStringLiteral("*OS*: ") + osVersion;
    try {
        auto env = App::Environment();
        line += QStringLiteral(" (") + env->distributionText() + QStringLiteral(", Linux ") + env->kernelText() +
                QStringLiteral(")");
    } catch (const RuntimeException&) {
    }
    return line;
}

QString AppLauncher::iTunesVersion() {
    if (hooks_.iTunesVersion) return hooks_.iTunesVersion();
    // The bridge reads the stand-in's version file; reading it starts no stand-in.
    if (const auto bridge = Globals::iTunes()) return bridge->iTunesVersion_get();
    // AppLaunch compares against this exact text to tell an unreadable version from an unsupported
    // one, so both places must change together.
    return QStringLiteral("n/a");
}

// The keep flag leaves the folder and its contents for this run. The folder's path in the
// constants stays set either way, because makeTempFolder uses it next.
void AppLauncher::deleteTempFolder() {
    if (Globals::keepTempFolderF.load()) return;
    AppConstants& c = App::requireConstants();
    if (c.tempFolder.exists()) FileStringUtils::dfiif(c.tempFolder);
}

// Returns an empty string when the configured folder is usable, otherwise a sentence for the user.
// If a private folder could be made, the sentence names it; if not, it gives both reasons and the
// configured path stays as it was.
QString AppLauncher::makeTempFolder() {
    AppConstants& c = App::requireConstants();
    const QString why = whyFolderUnusable(c.tempFolder);
    if (why.isEmpty()) return QString();
    // Device copies, reports and downloads need one: the launch goes on with another.
    const QString head = QStringLiteral("The temporary folder %1 cannot be made (%2)").arg(c.tempFolder.posixPath(), why);
    QString otherWhy;
    const FolderItem other = makePrivateFolder(c.appName, &otherWhy);
    if (other.isNull()) return head + QStringLiteral(", nor another one (%1).").arg(otherWhy);
    // The shared constants are changed, not a copy, so code that reads tempFolder from here on
    // gets the replacement. Code that took the path earlier still has the old one.
    c.tempFolder = other;
    return head + QStringLiteral(": %1 is used instead.").arg(other.posixPath());
}

// The trace comes before the hook test, so the event is recorded whether the polling is real or
// replaced. Without a controller the update window gets a null parent.
void AppLauncher::startPolling() {
    trace(QStringLiteral("polling"));
    if (hooks_.startPolling) {
        hooks_.startPolling();
        return;
    }
    ShellController* c = ShellController::current();
    UpdateWindow::center().StartPolling(QStringLiteral("custom sheet"), c ? c->MainWindowWidget() : nullptr, nullptr, false);
}

// Used when the system or iTunes version is unsupported and no old-version page applies. It passes
// true and 60 to the check, where the ordinary launch check passes false and 10. AppLaunch throws
// EarlyEnd right after calling it, so startPolling runs afterwards as well.
void AppLauncher::startForcedUpdateCheck() {
    trace(QStringLiteral("forced update check"));
    if (hooks_.startForcedUpdateCheck) {
        hooks_.startForcedUpdateCheck();
        return;
    }
    if (auto check = App::VersionCheck()) check->Start(true, 60);
    ShellController* c = ShellController::current();
    UpdateWindow::center().StartPolling(QStringLiteral("custom sheet"), c ? c->MainWindowWidget() : nullptr, nullptr, false);
}

AppLauncher::OldVersionInfo AppLauncher::parseOldVersionInfo(const QByteArray& body) {
    OldVersionInfo info;
    const QString text = QString::fromUtf8(body);
    if (!FileStringUtils::contains(text, QStringLiteral("###Old Version Info File###"))) return info;
    const QStringList lines = text.split(QLatin1Char('\n'));
    // Takes line numbers counted from 1 and gives an empty string past the end. In a body of three
    // lines, line(4) tests 3 < 3, fails, and leaves the explanation empty.
    auto line = [&](int n) { return n - 1 < lines.size() ? lines.at(n - 1) : QString(); };
    info.valid = true;
    // Only a web address is opened; anything else is treated as a file without the marker.
    const QUrl url(line(2));
    // Returning a new object drops the valid flag set just above. A scheme of http, or https
    // without a host, is refused here.
    if (!url.isValid() || url.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) != 0 || url.host().isEmpty())
        return OldVersionInfo();
    info.url = line(2);
    info.message = line(3);
    info.explanation = line(4);
    return info;
}

// Fetches the description, asks the user and opens the download page. If the fetch or the parsing
// fails it returns without a message, and the caller goes on to end the launch early.
void AppLauncher::showOldVersionInfo(const QString& address) {
    trace(QStringLiteral("old version info ") + address);
    QByteArray body;
    if (hooks_.fetch) {
        body = hooks_.fetch(address, hooks_.fetchTimeoutMs);
    } else {
        QUrl url(address);
        const bool loopback = url.host() == QLatin1String("127.0.0.1") || url.host() == QLatin1String("localhost");
        // The reserved host never resolves; plain http only to loopback (tests).
        if (url.host().endsWith(QLatin1String(".invalid"))) return;
        // The request is upgraded rather than refused, and only when the scheme is http; the rest
        // of the address is kept.
        if (url.scheme() == QLatin1String("http") && !loopback) url.setScheme(QStringLiteral("https"));
        QNetworkAccessManager manager;
        QNetworkRequest request(url);
        request.setTransferTimeout(hooks_.fetchTimeoutMs);
        QNetworkReply* reply = manager.get(request);
        // get() returns at once, so a local event loop waits for the reply. Other events are
        // handled meanwhile, which means a quit can begin here. The transfer timeout set above
        // also leads to the finished signal, so a stalled server cannot hold the loop forever.
        QEventLoop loop;
        QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
        loop.exec();
        // On an error the body stays empty, which parseOldVersionInfo turns into an invalid
        // result.
        if (reply->error() == QNetworkReply::NoError) body = reply->readAll();
        // The loop has returned, so the reply is no longer emitting its signal and can be deleted
        // directly, before its manager goes out of scope.
        delete reply;
    }
    const OldVersionInfo info = parseOldVersionInfo(body);
    if (!info.valid) return;
    bool download;
    if (hooks_.oldVersionDialog) {
        download = hooks_.oldVersionDialog(info.message, info.explanation);
    } else {
        ShellController* c = ShellController::current();
        QMessageBox box(c ? c->MainWindowWidget() : nullptr);
        box.setIcon(QMessageBox::NoIcon);
        // The texts come from the network; as plain text, any markup in them is displayed
        // literally instead of being rendered.
        box.setTextFormat(Qt::PlainText);
        box.setText(info.message);
        box.setInformativeText(info.explanation);
        QPushButton* dl = box.addButton(QStringLiteral("Download"), QMessageBox::AcceptRole);
        box.addButton(QMessageBox::Cancel);
        box.setWindowModality(Qt::WindowModal);
        box.exec();
        // Cancel, Escape or closing the box gives a button other than Download, so nothing is
        // opened in those cases.
        download = box.clickedButton() == dl;
    }
    if (!download) return;
    if (hooks_.openUrl) hooks_.openUrl(info.url);
    else QDesktopServices::openUrl(QUrl(info.url));
}

// The two nested try blocks divide the ways out. The inner one deals with program exceptions;
// QuitPoint and EarlyEnd do not derive from std::exception, so they pass its handlers and reach
// the outer one. A new step that may end the launch should throw one of these two rather than
// return, or the polling at the end is skipped.
void AppLauncher::AppLaunch() {
    const QString logName = QStringLiteral("AppLaunch");
    step_ = QStringLiteral("start");
    // Called after stretches in which events may have run, such as boxes and delays, so that a
    // quit begun there stops the launch before the next group of steps.
    auto quitPoint = [] {
        if (App::Quitting.load()) throw QuitPoint{};
    };
    try {
        try {
            // 1
            ExceptionReporter::logEntered(logName, ExceptionReporter::debugLevelApp.load());
            AppConstants& c = App::requireConstants();
            MainWindowInterface* window = mainWindow();
            // 2
            c.logTextArea = nullptr;
            // Set before the first log line below, and null when there is no window.
            c.logGrid = window ? window->LogView() : nullptr;
            // 3
            if (QAction* about = MainMenuBar::Instance().item(QStringLiteral("AboutItem")))
                about->setText(QStringLiteral("About ") + c.appName);
            // 4
            const bool another =
                hooks_.anotherInstanceRunning ? hooks_.anotherInstanceRunning() : InstanceGuard::isAnotherInstanceRunning();
            // A lock that could not be made anywhere: the start goes on, and the pane says so.
            const QString instanceNotice = hooks_.anotherInstanceRunning ? QString() : InstanceGuard::notice();
            // Outside a release build a second copy only continues as a normal launch, without the
            // box or the quit request.
            if (another && ExceptionReporter::gReleaseF()) {
                // Before the box: a quit while it waits must not touch the first copy's things.
                App::FastQuit = true;
                QuitSequence::SecondCopy = true;
                const QString text = QStringLiteral("Another copy of ") + c.appName +
                                     QStringLiteral(" is already running.") + QStringLiteral("\n") +
                                     QStringLiteral("I will quit now...");
                trace(QStringLiteral("second copy box"));
                if (hooks_.secondCopyBox) {
                    hooks_.secondCopyBox(text);
                } else {
                    QMessageBox box(QMessageBox::Warning, c.appName, text, QMessageBox::Ok);
                    box.setTextFormat(Qt::PlainText);
                    box.exec();
                }
                // Asking for the quit does not leave this method. The following steps run until a
                // quitPoint finds App::Quitting set.
                if (hooks_.requestQuit) hooks_.requestQuit();
                else QCoreApplication::quit();
            }
            // 5
            const QString os = hooks_.osVersion ? hooks_.osVersion() : App::Environment()->osVersion();
            // Read once and reused for the log, the statistics message and the support check, so
            // all three work with the same value.
            const QString itunes = iTunesVersion();
            QString language, model, cpu;
            // A missing object leaves the values not yet read empty: if macModel() throws it,
            // language is filled while model and cpu stay blank. Other exceptions go to the
            // handlers at the end.
            try {
                auto env = App::Environment();
                language = env->languageName_get();
                model = env->macModel();
                cpu = env->cpuText();
            } catch (const NilObjectException&) {
            }
            Logger::lg(QStringLiteral("*App Name*: ") + c.appName + QStringLiteral(" "));
            Logger::lg(QStringLiteral("*App Version*: ") + c.version + QStringLiteral(" "));
            Logger::lg(QStringLiteral("*App Build*: ") + c.build + QStringLiteral(" "));
            Logger::lg(osLine(os));
            Logger::lg(QStringLiteral("*iTunes*: ") + itunes);
            Logger::lg(QStringLiteral("*Language*: ") + language);
            Logger::lg(QStringLiteral("*Model*: ") + model + QStringLiteral(". *CPU*: ") + cpu);
            // 6
            Logger::sendStatMsg(QStringLiteral("AppLaunch: Version(*") + c.version + QStringLiteral("*)") +
                                QStringLiteral(" Build(*") + c.build + QStringLiteral("*)") + QStringLiteral(" OS(*") +
                                os + QStringLiteral("*)") + QStringLiteral(" iTunes(*") + itunes + QStringLiteral("*)") +
                                QStringLiteral(" Lang(*") + language + QStringLiteral("*)") + QStringLiteral(" CPU(*") +
                                cpu + QStringLiteral("*)"));
            // 7
            if (window) {
                // addItem appends while the data is written to index 0, so the popup must be empty
                // at this point for both to land on the same entry.
                if (QComboBox* popup = window->DevicePopup()) {
                    const QString none = UIText::NoDeviceConnected(QString());
                    popup->addItem(none);
                    popup->setItemData(0, none);
                }
            }
            quitPoint();
            // 8
            const bool debug = ExceptionReporter::debugMode.load() != 0;
            if (window) {
                QWidget* w = window->widget();
                w->setWindowTitle(c.appName);
                // The default placement comes first so that RestoreWindowPosition can override it;
                // in the other order a saved position would be lost.
                SystemUtils::window_place(w, QStringLiteral("horizontal 50%, vertical 25%"));
                window->RestoreWindowPosition();
                // Must precede show(), so that the window first appears with the value the fade
                // starts from. Debug mode skips both this and the fade.
                if (!debug) window->SetTransparency(255);
                w->show();
                w->update();
                trace(QStringLiteral("shown"));
            }
            quitPoint();
            // 9
            {
                // Both lambdas copy the hooks they need instead of capturing this or locals, so
                // they stay usable if the controller runs them after AppLaunch has returned.
                // Without a controller the question is asked in line, and the launch waits for the
                // answer.
                auto ask = [hook = hooks_.isOnline] { return hook ? hook(3) : SystemUtils::isOnline(3, QString()); };
                auto versionCheck = [trace = hooks_.trace](bool online) {
                    // Being offline stops the check only at debug level 0; from level 1 on it is
                    // started anyway.
                    if (!online && ExceptionReporter::debugLevelApp.load() < 1) return;
                    if (trace) trace(QStringLiteral("version check"));
                    if (auto check = App::VersionCheck()) check->Start(false, 10);
                };
                // The launch goes on while the name server answers (seconds when it does not).
                if (ShellController* controller = ShellController::current())
                    controller->checkOnline(ask, versionCheck);
                else
                    versionCheck(ask());
            }
            // 10
            step_ = QStringLiteral("temp delete");
            // Deleting comes before creating, so leftovers of an earlier run go first and the
            // later steps have a usable folder.
            deleteTempFolder();
            // 11
            step_ = QStringLiteral("temp create");
            // In the log file now, in the pane with the settings' notice once it is shown.
            const QString tempNotice = makeTempFolder();
            if (!tempNotice.isEmpty()) Logger::lg(tempNotice);
            if (!c.logNotice.isEmpty()) Logger::lg(c.logNotice);
            quitPoint();
            // Units used below are "m" and "s". The last argument is true only for the fade wait.
            auto delay = [&](const QString& unit, int n, bool events) {
                if (hooks_.delay) hooks_.delay(unit, n, events);
                else SystemUtils::Delay(unit, n, events);
            };
            if (!debug) {
                // 12
                AppTimer* fade = window ? window->LaunchFadeTimer() : nullptr;
                trace(QStringLiteral("fade"));
                if (fade) {
                    // Setting the mode starts the fade, and the loop below waits until something
                    // else changes it. That is why the wait passes true for events: the change has
                    // to be able to happen during it.
                    fade->setMode(AppTimer::ModeMultiple);
                    while (fade->mode() == AppTimer::ModeMultiple) delay(QStringLiteral("m"), 1, true);
                } else if (window) {
                    window->SetTransparency(0);
                }
                // 13
                Logger::lg(QString(), QStringLiteral("toUser, Font*6*, Delay*0*"));
                // The fade is the longest wait so far in which events are let in, so a quit is
                // looked for before the welcome text.
                quitPoint();
                // 14
                trace(QStringLiteral("welcome"));
                Logger::lg(QStringLiteral("Welcome to ") + c.appName,
                           QStringLiteral("toUser, FontCentered, Font*16*, Delay*200* FontBold"));
                Logger::lg(QString(), QStringLiteral("toUser, Font*6*, Delay*0*"));
            }
            // The settings file's trouble at start, found before the pane existed (the log file has it).
            if (const auto prefs = App::Prefs()) {
                const QString notice = prefs->settingsNotice();
                if (!notice.isEmpty()) Logger::lg(notice, QStringLiteral("toUserOnly FontRed"));
            }
            if (!tempNotice.isEmpty()) Logger::lg(tempNotice, QStringLiteral("toUserOnly FontRed"));
            if (!c.logNotice.isEmpty()) Logger::lg(c.logNotice, QStringLiteral("toUserOnly FontRed"));
            if (!instanceNotice.isEmpty()) Logger::lg(instanceNotice, QStringLiteral("toUserOnly FontRed"));
            // 15
            if (window) window->ShowOptionsPane(QStringLiteral("hide"), 6);
            // 16
            const bool bound = hooks_.loadMobileDevice ? hooks_.loadMobileDevice() : MobileDeviceLink::Load_DLL_Functions();
            // Without the device libraries the launch stops before the registration, version and
            // licence steps. The controller is not marked launched, but the version polling still
            // starts.
            if (!bound) {
                Logger::lg(QStringLiteral("Could not load iOS libraries. Please report this problem by choosing "
                                          "\"Email\" from the Help menu."),
                           QStringLiteral("toUser, sendErrMsg, FontCentered, FontRed"));
                throw EarlyEnd{};
            }
            // 17
            {
                const QString argument = QStringLiteral("register me @ growl/*/") + c.appName +
                                         QStringLiteral("/*/Error/1/Sync Done/*/Error/1/Sync Done/*/false");
                // Any reply other than "true" is logged, and the launch continues regardless.
                const QString reply =
                    hooks_.growlRegister ? hooks_.growlRegister(argument) : ScriptFiles::s2468(QStringList{argument});
                if (reply != QLatin1String("true")) Logger::lg(QStringLiteral("GROWL registration: ") + reply);
            }
            // 18
            quitPoint();
            // Debug mode skips the system, iTunes and licence checks but is still marked launched
            // below.
            if (debug) {
                Logger::lg(QStringLiteral("launch phase skipped"));
            } else {
                // 19
                step_ = QStringLiteral("OS Version");
                if (!c.supportedOSVersions.contains(os, Qt::CaseSensitive)) {
                    Logger::lg(QStringLiteral("This release does not support Mac OS ") + os + QStringLiteral("."),
                               QStringLiteral("toUser FontRed FontCentered"));
                    // The prefix picks the page: 10.3.9 gets the 10.3 one and 10.4.11 the 10.4
                    // one, while an unsupported 12 starts the forced update check.
                    if (FileStringUtils::startsWith(os, QStringLiteral("10.3")))
                        showOldVersionInfo(c.oldVersionOS103URL);
                    else if (FileStringUtils::startsWith(os, QStringLiteral("10.4")))
                        showOldVersionInfo(c.oldVersionOS104URL);
                    else
                        startForcedUpdateCheck();
                    throw EarlyEnd{};
                }
                // 20
                step_ = QStringLiteral("iTunes Version");
                // Tested before the supported list, otherwise the user would be told that iTunes
                // "n/a" is not supported.
                if (itunes == QLatin1String("n/a")) {
                    Logger::lg(QStringLiteral("Could not read the iTunes version. iTunes is probably damaged."),
                               QStringLiteral("toUser FontRed"));
                    Logger::lg(QStringLiteral("The iTunes stand-in ferrylark-itunes is neither beside the program "
                                              "nor on the PATH."),
                               QStringLiteral("toUser"));
                    throw EarlyEnd{};
                }
                if (!c.supportedITunesVersions.contains(itunes, Qt::CaseSensitive)) {
                    Logger::lg(QStringLiteral("This release does not support iTunes ") + itunes + QStringLiteral("."),
                               QStringLiteral("toUser FontRed FontCentered"));
                    // An unsupported 7.5 gets the page for iTunes 7; an unsupported 9.1 starts the
                    // forced update check.
                    if (FileStringUtils::startsWith(itunes, QStringLiteral("7")))
                        showOldVersionInfo(c.oldVersionITunes7URL);
                    else
                        startForcedUpdateCheck();
                    throw EarlyEnd{};
                }
                // 21
                quitPoint();
                // 22
                const bool accepted = hooks_.licenseAccepted
                                          ? hooks_.licenseAccepted()
                                          : (App::Prefs() && App::Prefs()->licenseAgreementAccepted());
                // Missing preferences count as not accepted, so the agreement is shown in that
                // case too.
                if (!accepted) {
                    trace(QStringLiteral("licence"));
                    if (AppController* ctl = Globals::Controller.load()) ctl->ShowLicenseAgreement();
                    delay(QStringLiteral("s"), 2, false);
                }
                if (window) window->widget()->update();
            }
            // 23
            trace(QStringLiteral("launched"));
            // Reached only when no step above has thrown.
            if (AppController* ctl = Globals::Controller.load()) ctl->setLaunched(true);
        } catch (const EndException&) {
            // The rethrown exception leaves AppLaunch altogether, since the outer handlers do not
            // catch it. The polling at the bottom would be missed, so it is started here.
            startPolling();
            throw;
        } catch (const ThreadEndException&) {
            startPolling();
            throw;
        } catch (const RuntimeException& e) {
            // The exception is reported under the latest step name and not rethrown, so control
            // continues to the polling at the end.
            ExceptionReporter::HandleException(e, logName, step_, true, true, true);
        } catch (const std::exception& e) {
            ExceptionReporter::HandleException(toRuntimeException(e), logName, step_, true, true, true);
        }
    } catch (const QuitPoint&) {
        // The program is closing, so no polling is started.
        return;
    } catch (const EarlyEnd&) {
        // step_ is the last name assigned, not always the step that stopped: a failure to load the
        // device libraries is logged under "temp create".
        ExceptionReporter::logLeftEarly(logName, step_);
    }
    // 24
    startPolling();
}
