// How long the main window's event loop waits on iTunes: the real main window offscreen,
// the real device layer with the demonstration phone selected (a simulated device), the
// real bridge and the real stand-in holding N tracks, for a user of its own (HOME and
// XDG folders below a temporary folder):
//   window_stall [--tracks N] [--verbose]      (N: default 100,000)
// Each action that reads the library or starts or quits the stand-in is done once:
//  1. "Transfer only content which is missing in iTunes" unticked, then ticked;
//  2. the target set to the folder, then back to the iTunes library;
//  3. Transfer after the stand-in was quit (the re-read, which starts it again);
//  4. the device-sync switch (quit, preferences kept aside, start, re-read);
//  5. the transfer wizard's Transfer from the folder target and unticked box;
//  6. the phone unplugged while the Eject button stands below the list (as after an iPod),
//     which slides back behind it;
//  7. Eject of a disk-mode iPod whose volume layer answers after 2 s.
//  8. a phone of 60,000 items plugged in, read, compared with the library and listed in the
//     sidebar ("big_read"; its database is written before the first action), "All Media"
//     chosen in the sidebar ("category"), sorted by three header clicks (Name, Name again:
//     backwards, then Size; "sort"), three characters typed in the search field ("search"),
//     then, with the field emptied again, "Show smart playlists" ticked and unticked
//     ("smart_toggle") and the window dragged larger and back in 20 ms steps ("resize").
//  9. on that phone, the folder target chosen again with 50,000 items marked as copied into
//     it, half of their files gone, and the entries of those items in its 300 playlists
//     marked too, so each playlist has a copied set ("copy_marks_look"; before it, one line
//     copy_marks_look marks=50000 gone=25000 look_ms=L: the look alone, on a thread).
// and, before 3., the preview: play with the stand-in not running (the question answered
// "Launch iTunes"), which starts it and reads the preview data.
// A 10 ms timer runs on the main thread from the first action to the end of the last;
// the stall is the longest time between two of its ticks. Prints a line per action, then
// last: tracks=N max_stall_ms=M actions=K (target: M <= 100 at 100,000 tracks).
//
//   window_stall --ipod FOLDER [--tracks N]
// measures memory instead: the iPod volume FOLDER (one holding "iPod_Control", e.g. made
// by gen_itunesdb) is opened as detection opens it, chosen in the device list, read,
// compared with the library of N tracks and shown in the grid; then one line:
//   items=N window_peak_kib=K      (K: the process's peak resident memory, VmHWM)
#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTime>
#include <QTimer>
#include <QLineEdit>
#include <QTreeView>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <thread>
#include <unordered_set>

#include "../tests/fixtures/medialibrary/MediaLibraryFixture.h"
#include "../tests/support/WindowScene.h"
#include "../tools/DemoDevice.h"
#include "compare/ComparisonSetup.h"
#include "platform/system/SystemServices.h"
#include "core/AppController.h"
#include "core/Globals.h"
#include "core/Paths.h"
#include "core/TextConstants.h"
#include "readers/DeviceFolderSetup.h"
#include "devices/IPodDiskDevice.h"
#include "devices/IPodLink.h"
#include "devices/MediaDevice.h"
#include "devices/MobileDeviceLink.h"
#include "itunes/ITunesBridge.h"
#include "itunes_standin/StandInLibrary.h"
#include "model/PlacedFile.h"
#include "platform/memory/HeapTuning.h"
#include "platform/mobiledevice/SimulatedDeviceProvider.h"
#include "ui/main/GridFiller.h"
#include "platform/udisks/VolumeEjector.h"
#include "platform/volumes/MountTable.h"
#include "ui/main/GridModel.h"
#include "ui/main/GridRow.h"
#include "ui/main/MainWindow.h"
#include "ui/main/MediaSearch.h"
#include "ui/main/Sidebar.h"
#include "ui/main/TransferWizardLinks.h"
#include "ui/windows/TransferWizardWindow.h"

namespace {

// Scans when asked, as the program's controller does once launched.
class Controller : public AppController {
public:
    MainWindow* window = nullptr;
    void RequestScan(const QString&) override {
        if (window && !window->ScanRunning()) window->Timer_iDevices_search()->setMode(AppTimer::ModeSingle);
    }
    bool Launched() const override { return true; }
};

// The longest gap between two ticks of a 10 ms timer on the main thread.
class StallMeter {
public:
    StallMeter() {
        timer_.setTimerType(Qt::PreciseTimer);
        timer_.setInterval(10);
        QObject::connect(&timer_, &QTimer::timeout, [this] { tick(); });
    }
    void start() {
        clock_.start();
        last_ = 0;
        timer_.start();
    }
    // The longest gap since the last call.
    qint64 takeMax() {
        tick();
        const qint64 m = max_;
        overall_ = std::max(overall_, m);
        max_ = 0;
        return m;
    }
    qint64 overall() const { return overall_; }

private:
    void tick() {
        const qint64 now = clock_.elapsed();
        if (verbose && now - last_ > 50)
            std::fprintf(stderr, "stall %lld ms ending %s\n", (long long)(now - last_),
                         qPrintable(QTime::currentTime().toString(QStringLiteral("HH:mm:ss.zzz"))));
        max_ = std::max(max_, now - last_);
        last_ = now;
    }

public:
    bool verbose = false;

private:
    QTimer timer_;
    QElapsedTimer clock_;
    qint64 last_ = 0, max_ = 0, overall_ = 0;
};

// Runs the event loop until `done` or the time limit; false on the limit.
bool waitUntil(const std::function<bool()>& done, int timeoutMs) {
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > timeoutMs) return false;
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
    }
    return true;
}

QString logSince(qint64 mark) {
    QFile f(App::requireConstants().logFile.posixPath());
    if (!f.open(QIODevice::ReadOnly)) return {};
    f.seek(mark);
    return QString::fromUtf8(f.readAll());
}
qint64 logSize() { return QFile(App::requireConstants().logFile.posixPath()).size(); }

// Whether the log got a line since a mark, reading only what was added since the last look:
// a predicate checked between events must not read the whole log each time.
class LogWatch {
public:
    LogWatch(qint64 mark, const QString& needle) : pos_(mark), needle_(needle.toUtf8()) {}
    bool seen() {
        if (seen_) return true;
        QFile f(App::requireConstants().logFile.posixPath());
        if (!f.open(QIODevice::ReadOnly) || !f.seek(pos_)) return false;
        const QByteArray added = f.readAll();
        pos_ += added.size();
        tail_ += added;
        seen_ = tail_.contains(needle_);
        if (tail_.size() > needle_.size()) tail_ = tail_.right(needle_.size());
        return seen_;
    }

private:
    qint64 pos_;
    QByteArray needle_, tail_;
    bool seen_ = false;
};

// N tracks, every 50th without its file, and a few playlists, where the stand-in looks.
bool fillLibrary(int tracks) {
    const QString folder = StandInLibrary::locateFolder();
    QString error;
    auto lib = StandInLibrary::open(folder, &error);
    if (!lib) {
        std::fprintf(stderr, "cannot write the library: %s\n", qPrintable(error));
        return false;
    }
    const QString music = lib->mediaFolder() + QStringLiteral("/Music/Stall");
    QDir().mkpath(music);
    std::vector<qint64> ids;
    lib->begin();
    for (int i = 0; i < tracks; ++i) {
        StandInLibrary::NewTrack t;
        t.filePath = music + QStringLiteral("/%1.mp3").arg(i);
        if (i % 50 != 49) {
            QFile f(t.filePath);
            if (f.open(QIODevice::WriteOnly)) f.write(QByteArray::number(i));
        }
        t.values = {{"name", QStringLiteral("Track %1").arg(i)},
                    {"artist", QStringLiteral("Artist %1").arg(i % 5000)},
                    {"album", QStringLiteral("Album %1").arg(i % 10000)},
                    {"genre", QStringLiteral("Genre %1").arg(i % 40)},
                    {"bit rate", qlonglong(128 + i % 192)}};
        ids.push_back(lib->addTrack(t));
    }
    for (int p = 0; p < 50 && !ids.empty(); ++p) {
        const qint64 id = lib->addPlaylist(QStringLiteral("Playlist %1").arg(p), StandInLibrary::Kind::User);
        std::vector<qint64> entries;
        for (size_t e = size_t(p); e < ids.size(); e += 97) entries.push_back(ids[e]);
        lib->appendEntries(id, entries);
    }
    lib->commit();
    return true;
}

bool idle(MainWindow& w) { return !w.LibraryWorkRunning(); }

// The process's peak resident memory in KiB (VmHWM), or -1.
long long peakKib() {
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly)) return -1;
    for (const QByteArray& line : f.readAll().split('\n'))
        if (line.startsWith("VmHWM:")) return line.mid(6).trimmed().split(' ').value(0).toLongLong();
    return -1;
}

// The --ipod run: the volume chosen, read, compared and shown; prints the peak memory.
int measureIPod(MainWindow& w, const QString& folder) {
    QString error;
    const std::shared_ptr<MediaDevice> device = DeviceFolderSetup::open(DeviceLayer::program(), folder, &error);
    if (!device) {
        std::fprintf(stderr, "%s\n", qPrintable(error));
        return 8;
    }
    const qint64 mark = logSize();
    w.RebuildDevicePopup();  // lists the volume and chooses it, as after a scan
    const bool read = waitUntil(
        [&] {
            auto d = Globals::SelectedDevice();
            return d && !d->ReadingF.load() && w.DatabaseDoneTimer()->mode() == AppTimer::ModeOff &&
                   logSince(mark).contains(QStringLiteral("Missing in iTunes: "));
        },
        300000);
    // The first node of the sidebar shown, as a click on it shows it, once the sidebar has it.
    const bool shown = read && waitUntil(
                                   [&] {
                                       // A big device's sidebar is built on the list's worker: asking
                                       // again while it is would start it over each time.
                                       if (w.mediaSearch().busy()) return false;
                                       if (w.SidebarRootCount() == 0) w.BuildSidebar(QString());
                                       if (w.SelectedSidebarPlaylists().empty()) w.SelectFirstSidebarNode();
                                       return idle(w) && !w.mediaSearch().busy() &&
                                              w.ContentView()->gridModel().rowCount(QModelIndex()) > 0;
                                   },
                                   20000);
    if (!shown) {
        std::fprintf(stderr, "the iPod was not %s (idle %d, rows %d, nodes %d): %s\n", read ? "shown" : "read",
                     int(idle(w)), w.ContentView()->gridModel().rowCount(QModelIndex()),
                     int(w.SelectedSidebarPlaylists().size()), qPrintable(logSince(mark).right(300)));
        return 7;
    }
    waitUntil([] { return false; }, 500);  // the repaints and timers that follow
    std::printf("items=%lld window_peak_kib=%lld\n", static_cast<long long>(device->MediaItemsCount()), peakKib());
    std::fflush(stdout);
    return 0;
}

// Items marked as copied into the folder by the look's action: every second file is there.
constexpr int kMarks = 50000;

// The folder target shown (not measured), then the first kMarks items of All Media marked
// as copied into `target`, each with the file placed for it: those of even number there
// (empty files), the others gone; their entries in the phone's playlists marked as copied
// as well (the sidebar's build makes each playlist's copied set of them). Times one look at
// them on a thread of its own (the window runs meanwhile) and prints it.
bool markFolder(MainWindow& w, PopupMenu* popup, const QString& target, const std::shared_ptr<Playlist>& allMedia,
                StallMeter& meter) {
    auto settledHere = [&w] { return !w.LibraryWorkRunning() && !w.mediaSearch().busy(); };
    if (popup->ListIndex() != 1) popup->setListIndex(1);
    if (!waitUntil(settledHere, 60000) || allMedia->items.size() < size_t(kMarks)) return false;
    const QString folder = target + QStringLiteral("/Marks");
    const auto device = Globals::SelectedDevice();
    std::atomic<qint64> lookMs{-1};
    size_t gone = 0;
    // On a thread of its own, as the window goes on: the files and marks (the marks are
    // thread-safe), then the look.
    std::thread looker([&] {
        for (int k = 0; k < kMarks; k += 1000) QDir().mkpath(folder + QStringLiteral("/%1").arg(k / 1000));
        for (int k = 0; k < kMarks; ++k) {
            MediaItem& item = *allMedia->items[size_t(k)];
            const QString path = folder + QStringLiteral("/%1/%2.mp3").arg(k / 1000).arg(k);
            std::shared_ptr<const PlacedFile> placed;
            if (k % 2 == 0) {
                QFile f(path);
                if (f.open(QIODevice::WriteOnly)) f.close();
                placed = PlacedFile::at(path);
            } else {
                auto missing = std::make_shared<PlacedFile>();
                missing->path = QFile::encodeName(path);
                placed = missing;
            }
            item.placedFile.set(placed);
            item.copyStatus = QStringLiteral("copied");
        }
        std::unordered_set<const MediaItem*> marked;
        for (int k = 0; k < kMarks; ++k) marked.insert(allMedia->items[size_t(k)].get());
        for (const auto& playlist : device->PlaylistsSnapshot())
            for (const auto& entry : playlist->entries)
                if (entry->item && marked.count(entry->item.get()) > 0) entry->copyStatus = QStringLiteral("copied");
        QElapsedTimer clock;
        clock.start();
        gone = device->CopyMarks_look().gone.size();
        lookMs = clock.elapsed();
    });
    waitUntil([&] { return lookMs.load() >= 0; }, 300000);
    looker.join();
    std::printf("copy_marks_look marks=%d gone=%zu look_ms=%lld\n", kMarks, gone, (long long)lookMs.load());
    std::fflush(stdout);
    meter.takeMax();  // the preparing is not measured
    return gone == size_t(kMarks / 2);
}

}  // namespace

int main(int argc, char** argv) {
    SystemServices::install();  // D-Bus, udev and phones, as the program has them
    ComparisonSetup::install(DeviceLayer::program());  // devices get their comparison, as in the program
    DeviceLayer::program().setChosenDevice(Globals::SelectedDevice);  // the device it works on, as the window's
    int tracks = 100000;
    bool verbose = false;  // the program's log lines of each action, on standard error
    QString ipod;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--tracks") == 0 && i + 1 < argc) {
            tracks = std::max(0, std::atoi(argv[++i]));
        } else if (std::strcmp(argv[i], "--verbose") == 0) {
            verbose = true;
        } else if (std::strcmp(argv[i], "--ipod") == 0 && i + 1 < argc) {
            ipod = QDir(QString::fromLocal8Bit(argv[++i])).absolutePath();
        } else {
            std::fprintf(stderr, "usage: window_stall [--tracks N] [--verbose] | --ipod FOLDER [--tracks N]\n");
            return 2;
        }
    }
    if (!ipod.isEmpty()) HeapTuning::reexecWithHugePages(argv);  // memory as the program's own
    QTemporaryDir root;
    if (!root.isValid()) return 3;
    for (const char* var : {"HOME", "XDG_CONFIG_HOME", "XDG_STATE_HOME", "XDG_CACHE_HOME", "XDG_DATA_HOME",
                            "XDG_RUNTIME_DIR"}) {
        const QString dir = root.path() + '/' + var;
        QDir().mkpath(dir);
        QFile::setPermissions(dir, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        qputenv(var, dir.toLocal8Bit());
    }
    const QString devices = root.path() + QStringLiteral("/devices");
    QDir().mkpath(devices);
    qputenv(MobileDevice::SimulatedDevicesVariable, devices.toLocal8Bit());
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    if (const int failed = prepareWindowScene()) return failed;
    Logger::setReportSender([](const QString&) {});
    if (!fillLibrary(tracks)) return 4;
    const DemoDevice::Written phone = ipod.isEmpty() ? DemoDevice::write(devices, QStringLiteral("stall-phone"),
                                                                         QStringLiteral("Stall Phone"), 12, 300)
                                                     : DemoDevice::Written();
    if (!DeviceFolderSetup::prepareProgram(DeviceLayer::program())) return 5;

    const QString target = root.path() + QStringLiteral("/target");
    QDir().mkpath(target);
    auto prefs = App::Prefs();
    prefs->setSyncMode(UIText::TargetITunesLibrary());
    prefs->setShowOnlyMissingContent(true);
    prefs->setTargetFolderPath(Paths::posixToColon(target, true));
    MainWindow::setFolderChooser([target] { return Paths::posixToColon(target, true); });
    auto bridge = std::make_shared<ITunesBridge>(DeviceLayer::program());
    Globals::setITunes(bridge);
    Controller controller;
    Globals::Controller = &controller;
    Globals::NotificationScansEnabled = true;

    auto w = std::make_unique<MainWindow>();
    App::requireConstants().logGrid = w->LogView();  // as the launch does
    w->show();
    if (!ipod.isEmpty()) {
        // No scans: the volume is no mount, a scan would drop it.
        const int rc = measureIPod(*w, ipod);
        bridge->iTunes_quit(10, false, 3);
        App::requireConstants().logGrid = nullptr;
        root.remove();
        std::fflush(nullptr);
        std::_Exit(rc);  // the process ends: its device is not freed item by item
    }
    controller.window = w.get();
    TransferWizardWindow::setLinks(transferWizardLinks(w.get()));
    if (!MobileDeviceLink::Load_DLL_Functions()) return 6;
    MobileDeviceLink::MyIPhoneConnectionListener();
    qint64 mark = logSize();
    controller.RequestScan(QStringLiteral("bench"));
    // Listed, selected, read and compared with the library (the reader's own read).
    const bool ready = waitUntil(
        [&] {
            auto d = Globals::SelectedDevice();
            return d && !d->ReadingF.load() && w->DatabaseDoneTimer()->mode() == AppTimer::ModeOff &&
                   logSince(mark).contains(QStringLiteral("Missing in iTunes: "));
        },
        300000);
    if (!ready) {
        std::fprintf(stderr, "the phone was not read: %s\n", qPrintable(logSince(mark)));
        return 7;
    }

    // The big phone's database, written aside now (it takes a while) and moved in place later.
    constexpr int kBigItems = 60000;
    const QString bigName = QStringLiteral("big-phone");
    const QString staging = root.path() + QStringLiteral("/staging");
    QDir().mkpath(staging);
    {
        MediaLibraryFixture::GenOptions o;
        o.items = kBigItems;
        o.playlists = 300;  // each with a copied set for the look at the copy marks
        const QString bigFolder =
            MediaLibraryFixture::writeDevice(staging, bigName, QStringLiteral("SIM-") + bigName, QStringLiteral("6.1.6"), {});
        MediaLibraryFixture::generate(bigFolder + QStringLiteral("/afc") + MediaLibraryFixture::kDevicePath, o);
    }

    StallMeter meter;
    meter.verbose = verbose;
    meter.start();
    int actions = 0;
    bool failed = false;
    auto act = [&](const char* name, const std::function<void()>& trigger, const std::function<bool()>& done) {
        const qint64 logMark = logSize();
        QTimer::singleShot(0, trigger);  // from the event loop, as a click comes
        QCoreApplication::processEvents();
        const bool finished = waitUntil(done, 300000);
        if (!finished) {
            failed = true;
            std::fprintf(stderr, "%s did not finish\n", name);
        }
        if (verbose) std::fprintf(stderr, "%s", qPrintable(logSince(logMark)));
        std::printf("action=%s stall_ms=%lld\n", name, (long long)meter.takeMax());
        std::fflush(stdout);
        ++actions;
    };
    auto settled = [&] { return idle(*w) && Globals::SelectedDevice() && !Globals::SelectedDevice()->TransferringF.load(); };

    // 1. The only-missing box.
    QCheckBox* onlyMissing = w->TransferOnlyMissingItems();
    act("untick_only_missing", [&] { onlyMissing->click(); }, settled);
    mark = logSize();
    act("tick_only_missing", [&] { onlyMissing->click(); }, [&] { return settled() && onlyMissing->isChecked(); });

    // 2. The target: the folder, then the iTunes library (which reads it again).
    PopupMenu* targetPopup = w->TransferTarget();
    act("target_folder", [&] { targetPopup->setListIndex(1); }, settled);
    act("target_itunes", [&] { targetPopup->setListIndex(0); }, settled);

    // The preview: play with the stand-in not running, "Launch iTunes" answered; it starts
    // the stand-in and reads the preview data.
    {
        if (w->SelectedSidebarPlaylists().empty()) w->SelectFirstSidebarNode();
        std::atomic<bool> stopped{false};
        std::thread stopper([&] {
            bridge->iTunes_quit(10, false, 3);
            stopped = true;
        });
        waitUntil([&] { return stopped.load(); }, 60000);
        stopper.join();
        bool answered = false;
        QTimer answer;
        answer.setInterval(10);
        QObject::connect(&answer, &QTimer::timeout, [&] {
            for (QWidget* top : QApplication::topLevelWidgets())
                if (auto* box = qobject_cast<QMessageBox*>(top); box && box->isVisible())
                    for (QAbstractButton* button : box->buttons())
                        if (button->text() == QLatin1String("Launch iTunes")) {
                            answered = true;
                            button->click();
                        }
        });
        answer.start();
        if (w->ContentView()->gridModel().rows() == 0) std::fprintf(stderr, "preview: the list is empty\n");
        act("preview", [&] { w->PlayStopCanvas_MouseDown(w->PlayStopCanvas(), 1, 1); },
            [&] { return answered && settled(); });
    }

    // 3. Transfer after iTunes quit: the re-read, then the first tree row's missing items.
    if (w->SelectedSidebarPlaylists().empty()) w->SelectFirstSidebarNode();
    std::atomic<bool> quit{false};
    std::thread quitter([&] {
        bridge->iTunes_quit(10, false, 3);
        quit = true;
    });
    waitUntil([&] { return quit.load(); }, 60000);
    quitter.join();
    act("transfer_after_restart", [&] { w->TransferButton()->click(); },
        [&] { return settled() && w->TransferDoneTimer()->mode() == AppTimer::ModeOff; });

    // 4. The device-sync switch.
    act("sync_switch", [&] { w->ButtonTurnOffiTunesSync()->click(); }, settled);

    // 5. The wizard from the folder target with the box unticked: both are forced back.
    act("wizard_prepare", [&] { targetPopup->setListIndex(1); }, settled);
    act("wizard_prepare_untick", [&] { onlyMissing->click(); }, settled);
    TransferWizardWindow wizard;
    wizard.show();
    act("wizard_transfer", [&] { wizard.TransferButton->click(); },
        [&] {
            return !wizard.starting() && settled() && w->TransferDoneTimer()->mode() == AppTimer::ModeOff &&
                   w->TransferStartTimer()->mode() == AppTimer::ModeOff;
        });

    // 6. The phone unplugged with the Eject button out below the list.
    w->SetTop(w->ButtonEjectiPod(), w->Top(w->DevicePopup()) + 22);
    w->ButtonEjectiPod()->show();
    act("eject_slide",
        [&] {
            // Moved out of the devices folder in one step: removing its files here would
            // stall the loop itself.
            QDir().rename(phone.folder, root.path() + QStringLiteral("/unplugged-phone"));
            if (auto sim = std::dynamic_pointer_cast<MobileDevice::SimulatedDeviceProvider>(MobileDevice::currentProvider()))
                sim->rescan();
            controller.RequestScan(QStringLiteral("bench"));
        },
        [&] { return !Globals::SelectedDevice() && !w->ejectSliding() && !w->ButtonEjectiPod()->isVisible(); });
    QDir(root.path() + QStringLiteral("/unplugged-phone")).removeRecursively();

    // 7. Eject of a disk-mode iPod whose volume layer answers after 2 s.
    {
        // The volume is known to the mount table only for the eject: no scan lists it.
        class ExtraMount : public MountTable {
        public:
            ExtraMount(std::shared_ptr<MountTable> real, MountEntry extra) : real_(std::move(real)), extra_(std::move(extra)) {}
            QList<MountEntry> mounts() const override { return real_->mounts() << extra_; }

        private:
            std::shared_ptr<MountTable> real_;
            MountEntry extra_;
        };
        class SlowEjector : public VolumeEjector {
        public:
            EjectResult eject(const MountEntry&) override {
                std::this_thread::sleep_for(std::chrono::seconds(2));
                answered = true;
                return {};
            }
            std::atomic<bool> answered{false};
        };
        const QString volume = root.path() + QStringLiteral("/Stall iPod");
        QDir().mkpath(volume);
        MountTable::setCurrent(std::make_shared<ExtraMount>(MountTable::current(),
                                                            MountEntry{QStringLiteral("stall:ipod"), volume, QStringLiteral("vfat")}));
        auto ejector = std::make_shared<SlowEjector>();
        VolumeEjector::setCurrent(ejector);
        auto pod = std::make_shared<IPodDiskDevice>(DeviceLayer::program());
        pod->setUniqueDeviceID(QStringLiteral("STALLPOD"));
        pod->setDeviceName(QStringLiteral("Stall iPod"));
        pod->Volume = FolderItem(volume);
        IPodLink::KnownIPods().insert(pod->UniqueDeviceID(), QStringLiteral("iPod Shuffle"));
        MediaDevice::Devices.push_back(pod);
        Globals::setSelectedDevice(pod);
        w->ButtonEjectiPod()->setEnabled(true);
        act("eject_ipod", [&] { w->ButtonEjectiPod()->click(); }, [&] { return ejector->answered.load() && idle(*w); });
        std::erase(MediaDevice::Devices, std::shared_ptr<MediaDevice>(pod));
        Globals::setSelectedDevice(nullptr);
        VolumeEjector::setCurrent(nullptr);
        MountTable::setCurrent(nullptr);
    }

    // 7. A big phone: plugged in and read, then its biggest category chosen and searched.
    {
        LogWatch compared(logSize(), QStringLiteral("Missing in iTunes: "));
        act("big_read",
            [&] {
                QDir().rename(staging + '/' + bigName, devices + '/' + bigName);
                if (auto sim = std::dynamic_pointer_cast<MobileDevice::SimulatedDeviceProvider>(MobileDevice::currentProvider()))
                    sim->rescan();
                controller.RequestScan(QStringLiteral("bench"));
            },
            [&] {
                auto d = Globals::SelectedDevice();
                const bool read = d && d->MediaItemsCount() >= size_t(kBigItems) && !d->ReadingF.load() &&
                                  w->DatabaseDoneTimer()->mode() == AppTimer::ModeOff && compared.seen() && settled();
                // The sidebar as the read's end leaves it, or built as a rebuild would (once
                // none is being made: a newer build drops the one under way).
                if (read && w->SidebarRootCount() == 0 && !w->mediaSearch().busy()) w->BuildSidebar(QString());
                return read && w->SidebarRootCount() > 0 && !w->mediaSearch().busy();
            });
        if (w->SidebarRootCount() > 0) {
            QItemSelectionModel* sidebar = w->CategoryView()->selectionModel();
            sidebar->clearSelection();
            QCoreApplication::processEvents();
            waitUntil([&] { return !w->mediaSearch().busy(); }, 60000);
            meter.takeMax();  // the cleared selection is not part of the choice
            const std::shared_ptr<Playlist> allMedia = w->sidebarModel()->rowAt(0)->playlist;
            act("category",
                [&] { sidebar->select(w->sidebarModel()->index(0), QItemSelectionModel::ClearAndSelect); },
                [&] {
                    return !w->mediaSearch().busy() && w->gridFiller().shownPlaylist() == allMedia &&
                           w->ContentView()->Rows() >= 50000;
                });
            // Header clicks, each once the one before has come in: Name, Name backwards, Size.
            MediaGrid* grid = w->ContentView();
            const std::vector<std::pair<int, bool>> sorts{
                {GridColumn::Name, false}, {GridColumn::Name, true}, {GridColumn::Size, true}};
            size_t sortStep = 0;
            // The first rows are in the column's order (a cheap look: the loop is measured).
            auto sortedHead = [&](int column, bool backwards) {
                const MediaGrid::SortOrder order{column, column == GridColumn::Size ? MediaGrid::Kind::Size
                                                                                    : MediaGrid::Kind::Text,
                                                 !backwards};
                std::vector<GridRow> head;
                for (int r = 0; r < std::min(grid->Rows(), 200); ++r) head.push_back(*grid->gridModel().row(r));
                std::vector<GridRow*> ptrs;
                for (GridRow& g : head) ptrs.push_back(&g);
                std::vector<GridRow*> again = ptrs;
                MediaGrid::sortRows(again, order);
                return grid->SortIndicatorColumn() == column && grid->SortedBackwardsFlag() == backwards &&
                       again == ptrs;
            };
            act("sort", [&] { grid->Event_ColumnHeaderClick(sorts[0].first); },
                [&] {
                    if (w->mediaSearch().busy() || grid->Rows() < 50000) return false;
                    if (!sortedHead(sorts[sortStep].first, sorts[sortStep].second)) return false;
                    if (++sortStep == sorts.size()) return true;
                    QTimer::singleShot(0, [&] { grid->Event_ColumnHeaderClick(sorts[sortStep].first); });
                    return false;
                });
            // Three keystrokes, a little apart as a quick typist's: "k", "k ", "k 1".
            QLineEdit* field = w->SearchText();
            field->setFocus();
            act("search",
                [&] {
                    field->insert(QStringLiteral("k"));
                    QTimer::singleShot(60, [field] { field->insert(QStringLiteral(" ")); });
                    QTimer::singleShot(120, [field] { field->insert(QStringLiteral("1")); });
                },
                [&] {
                    return field->text() == QLatin1String("k 1") && !w->mediaSearch().busy() &&
                           w->ContentView()->Rows() > 0 && w->ContentView()->Rows() < kBigItems;
                });
            // The whole category again (not measured), then the sidebar option both ways.
            field->clear();
            waitUntil([&] { return !w->mediaSearch().busy() && grid->Rows() >= 50000; }, 60000);
            meter.takeMax();
            QCheckBox* smart = w->ShowSmartPlaylists();
            int rebuilds = 0;
            QObject::connect(w->sidebarModel(), &QAbstractItemModel::modelReset, [&rebuilds] { ++rebuilds; });
            int ticks = 0;
            act("smart_toggle",
                [&] {
                    ++ticks;
                    smart->click();
                },
                [&] {
                    const bool shown = rebuilds >= ticks && !w->mediaSearch().busy() &&
                                       w->gridFiller().shownPlaylist() == allMedia && grid->Rows() >= 50000;
                    if (!shown || ticks == 2) return shown;
                    ++ticks;
                    QTimer::singleShot(0, [smart] { smart->click(); });
                    return false;
                });
            // A drag of the window's corner: 15 steps out and 15 back, 20 ms apart.
            const QSize start = w->size();
            int step = 0;
            QTimer drag;
            drag.setInterval(20);
            QObject::connect(&drag, &QTimer::timeout, [&] {
                ++step;
                const int out = step <= 15 ? step : 30 - step;
                w->resize(start + QSize(12 * out, 8 * out));
                if (step >= 30) drag.stop();
            });
            act("resize", [&] { drag.start(); },
                [&] { return step >= 30 && w->size() == start && !w->mediaSearch().busy(); });

            // The folder target chosen again with 50,000 items marked as copied into it, half
            // of their files gone: the look (a stat per mark) runs on the library work, the
            // marks of the files gone go on the main thread, the sidebar and the list follow.
            if (!markFolder(*w, targetPopup, target, allMedia, meter)) failed = true;
            act("copy_marks_look", [&] { targetPopup->setListIndex(2); },  // "Choose Folder..."
                [&] {
                    return settled() && !w->mediaSearch().busy() &&
                           w->CountLabel()->text() ==
                               QStringLiteral("%1 of %2 media files have been copied to folder")
                                   .arg(kMarks / 2)
                                   .arg(allMedia->items.size());
                });
        }
    }

    const qint64 worst = std::max(meter.takeMax(), meter.overall());
    // Counted: the actions, not the preparing steps.
    const int counted = actions - 4;
    bridge->iTunes_quit(10, false, 3);
    TransferWizardWindow::setLinks({});
    App::requireConstants().logGrid = nullptr;
    w.reset();
    Globals::Controller = nullptr;
    Globals::setSelectedDevice(nullptr);
    Globals::setITunes(nullptr);
    std::printf("tracks=%d max_stall_ms=%lld actions=%d\n", tracks, (long long)worst, counted);
    return failed ? 1 : 0;
}
