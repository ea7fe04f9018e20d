#pragma once
// Fakes of the transfer's neighbours: a device whose files are made up in memory and
// written through the real copy rules, an iTunes that answers as told, a reader of new
// log lines, and the builder of device records and job lists.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QHash>
#include <QStringList>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <sys/mount.h>
#include <vector>

#include "core/App.h"
#include "core/AppConstants.h"
#include "core/Exceptions.h"
#include "core/Globals.h"
#include "devices/MediaDevice.h"
#include "devices/MediaFileCopy.h"
#include "itunes/ITunesBridge.h"
#include "model/MediaItem.h"
#include "model/Playlist.h"
#include "model/PlaylistEntry.h"
#include "support/TestEnv.h"
#include "core/AppTimer.h"
#include "core/Threads.h"
#include "transfer/CopyQueue.h"
#include "transfer/RunFolderRecord.h"
#include "transfer/TransferDisplay.h"
#include "core/TextConstants.h"
#include "core/TransferPause.h"
#include "settings/Prefs.h"
#include "transfer/TransferSession.h"

namespace transferfakes {

// Bytes of a made-up device file: a counter pattern, so a copy can be checked byte by byte.
inline QByteArray pattern(qint64 size, int seed) {
    QByteArray out(size, Qt::Uninitialized);
    for (qint64 i = 0; i < size; ++i) out[i] = char((i + seed) % 251);
    return out;
}

class MemorySource : public MediaFileCopy::Source {
public:
    MemorySource(QByteArray bytes, std::function<void(int)> onRead) : bytes_(std::move(bytes)), onRead_(std::move(onRead)) {}
    quint64 size() const override { return quint64(bytes_.size()); }
    void open() override {}
    QByteArray read(qint64 maxBytes) override {
        ++reads_;
        if (onRead_) onRead_(reads_);
        const QByteArray out = bytes_.mid(pos_, maxBytes);
        pos_ += out.size();
        return out;
    }
    bool atEnd() const override { return pos_ >= bytes_.size(); }

private:
    QByteArray bytes_;
    std::function<void(int)> onRead_;
    qint64 pos_ = 0;
    int reads_ = 0;
};

// A sink that writes the real file but reports a full disk at its n-th write.
class FullDiskSink : public MediaFileCopy::FileSink {
public:
    explicit FullDiskSink(int failAt) : failAt_(failAt) {}
    void write(const QByteArray& bytes) override {
        if (++writes_ == failAt_) throw IOException(QStringLiteral("Could not write"), ENOSPC);
        FileSink::write(bytes);
    }

private:
    int failAt_;
    int writes_ = 0;
};

// A device whose media files live in memory (source path -> bytes); the copy runs through
// MediaFileCopy with the device's cancel flag, as the real device kinds do.
class FakeDevice : public MediaDevice {
public:
    FakeDevice() : MediaDevice(DeviceLayer::program()) {}
    bool IsConnected() override { return stillConnected ? stillConnected() : connected.load(); }
    // A device of local files: a folder run copies on two threads.
    bool copiesLocalFiles() const override { return localFiles; }
    QString eveMediaItem_copyFromDevice(const QString& sourcePath, const FolderItem& target, bool overwrite,
                                        const MediaCopyProgress* progress) override {
        const int element = ++copies;
        {
            std::lock_guard<std::mutex> lock(sourcesMutex_);
            sourcesCopied << sourcePath;
        }
        if (answer) {
            const QString a = answer(sourcePath);
            if (!a.isNull()) return a;
        }
        if (!files.contains(sourcePath)) return QStringLiteral("Error: File does not exist: ") + sourcePath;
        MemorySource source(files.value(sourcePath), [this, element](int read) {
            if (duringRead) duringRead(element, read);
        });
        MediaFileCopy::Hooks hooks;
        hooks.cancelRequested = [this] { return syncCancelPleaseF.load(); };
        hooks.requestCancel = [this] { syncCancelPleaseF = true; };
        if (!realFreeSpace) hooks.freeBytes = freeBytes ? freeBytes : [](const FolderItem&) { return qint64(1) << 50; };
        if (progress) {
            hooks.setPercent = progress->setPercent;
            hooks.statusText = progress->statusText;
        }
        if (fullDiskAtElement == element) {
            FullDiskSink sink(2);
            return MediaFileCopy::copy(source, target, overwrite, hooks, QStringLiteral("fake copy"), &sink);
        }
        return MediaFileCopy::copy(source, target, overwrite, hooks, QStringLiteral("fake copy"));
    }

    std::atomic<bool> connected{true};
    QHash<QString, QByteArray> files;
    std::atomic<int> copies{0};  // read by the test while the worker copies
    QStringList sourcesCopied;   // read by the test after the worker has ended
    // A non-null answer replaces the copy.
    std::function<QString(const QString& sourcePath)> answer;
    // Called before each chunk read of the element-th copy (1-based): throw to fail the read.
    std::function<void(int element, int read)> duringRead;
    std::function<qint64(const FolderItem&)> freeBytes;
    bool realFreeSpace = false;  // the volume's own free space, as the device kinds ask it
    int fullDiskAtElement = 0;
    bool localFiles = false;
    // Asked by the run after each element (on its thread) instead of `connected`.
    std::function<bool()> stillConnected;

private:
    std::mutex sourcesMutex_;
};

// An iTunes that answers as told and records what it was asked.
class FakeITunes : public ITunesBridge {
public:
    FakeITunes() : ITunesBridge(DeviceLayer::program()) {}
    bool iTunes_isRunning() override {
        ++runningAsked;
        if (stopAfterRunningChecks > 0 && runningAsked > stopAfterRunningChecks) running = false;
        return running;
    }
    bool iTunes_launch() override { return running = true; }
    bool iTunes_isResponsive(qint32 timeout, qint32 tries) override {
        responsiveAsked << QStringLiteral("%1/%2").arg(timeout).arg(tries);
        return responsive;
    }
    QString MediaFolder_get() override { return mediaFolder; }
    bool MediaItem_addToiTunes(const std::shared_ptr<MediaItem>& item, bool* holdsFile) override {
        added << item->name;
        const bool ok = acceptAdd ? acceptAdd(*item) : true;
        if (!ok && holdsFile) *holdsFile = holdsFileOnRefusal;
        if (ok) item->inITunes = true;
        return ok;
    }
    bool Playlist_create(const std::shared_ptr<Playlist>& jobList) override {
        created << jobList->name.get();
        if (!createPlaylists) return false;
        jobList->inITunes = true;
        jobList->iTunesPlaylistID = QStringLiteral("PL1");
        return true;
    }
    bool PlaylistEntry_add(const std::shared_ptr<Playlist>& jobList, const std::shared_ptr<MediaItem>& item) override {
        entriesAdded << jobList->iTunesPlaylistID.get() + QLatin1Char('/') + item->name;
        return acceptEntries;
    }

    bool running = true;
    int runningAsked = 0;
    int stopAfterRunningChecks = 0;  // > 0: stops answering "running" after that many checks
    bool responsive = true;
    QStringList responsiveAsked;
    QString mediaFolder = QStringLiteral("n/a");
    std::function<bool(const MediaItem&)> acceptAdd;
    bool holdsFileOnRefusal = false;
    bool createPlaylists = true;
    bool acceptEntries = true;
    QStringList added, created, entriesAdded;
};

// A display that records what it is asked, and on which thread; its timers switch
// themselves off at their first tick, which the test gives with fireNow, or which comes by
// itself where the test turns the event loop (counted: the mode seen on is gone by then).
class RecordingDisplay : public TransferDisplay {
public:
    RecordingDisplay()
        : start(std::make_unique<AppTimer>("start", 1,
                                           [this](AppTimer& t) {
                                               ++startTicks;
                                               t.setMode(AppTimer::ModeOff);
                                           })),
          done(std::make_unique<AppTimer>("done", 1, [](AppTimer& t) { t.setMode(AppTimer::ModeOff); })) {}
    AppTimer* transferStartTimer() override { return start.get(); }
    AppTimer* transferDoneTimer() override { return done.get(); }
    QString currentItemText() const override { return currentItem; }
    void setCurrentItemText(const QString& text) override {
        note();
        currentItem = text;
    }
    void setWaitingVisible(bool visible) override {
        note();
        waiting = visible;
    }
    int transferProgress() const override { return overall; }
    void setTransferProgress(int value) override {
        note();
        overall = value;
        overallHistory << value;
    }
    int itemProgress() const override { return file; }
    void setItemProgress(int value) override {
        note();
        file = value;
    }
    void MarkTransferResult(const std::shared_ptr<Playlist>&, const QString& status,
                            std::deque<std::shared_ptr<MediaItem>>& items,
                            std::deque<std::shared_ptr<PlaylistEntry>>& entries) override {
        note();
        for (const auto& i : items) marked << status + ":" + i->name;
        for (const auto& e : entries) marked << status + ":entry:" + e->name();
        if (!keepMarks) {
            items.clear();
            entries.clear();
        }
    }
    void MarkPlaylistResult(const QString& status, std::deque<std::shared_ptr<Playlist>>& playlists) override {
        note();
        for (const auto& p : playlists) marked << status + ":playlist:" + p->name.get();
        playlists.clear();
    }
    void UpdateBadges(std::deque<std::shared_ptr<Playlist>>& playlists) override {
        note();
        badges += int(playlists.size());
        playlists.clear();
    }
    void note() {
        if (!Threads::isMainThread()) ++offMainThread;
    }

    std::unique_ptr<AppTimer> start, done;
    std::atomic<int> startTicks{0};
    QString currentItem;
    bool waiting = false;
    int overall = 0, file = 0;
    QList<int> overallHistory;
    QStringList marked;
    int badges = 0;
    bool keepMarks = false;
    std::atomic<int> offMainThread{0};
};

// New lines of the log file since the reader was made (time stamps dropped).
class LogTail {
public:
    LogTail() { start_ = QFileInfo(file()).size(); }
    QStringList lines() const {
        QFile f(file());
        if (!f.open(QIODevice::ReadOnly)) return {};
        f.seek(start_);
        QStringList out;
        for (const QString& l : QString::fromUtf8(f.readAll()).split('\n', Qt::SkipEmptyParts)) {
            // "yyyy.mm.dd hh:mm:ss text"
            out << (l.size() > 20 && l[4] == '.' && l[13] == ':' ? l.mid(20) : l);
        }
        return out;
    }
    bool has(const QString& part) const {
        for (const QString& l : lines())
            if (l.contains(part)) return true;
        return false;
    }
    // A line of its own that begins so: not the log display's late note about an earlier
    // test's line ("Log: no log window exists for: ...").
    bool hasLineStarting(const QString& start) const {
        for (const QString& l : lines())
            if (l.startsWith(start)) return true;
        return false;
    }

private:
    static QString file() { return TestEnv::constants().logFile.posixPath(); }
    qint64 start_ = 0;
};

// Settings of their own, read from a fresh file as a first start reads them (the constants
// keep naming their own file); null when they cannot be read.
inline std::shared_ptr<Prefs> freshPrefs(const QString& folderName) {
    AppConstants& c = TestEnv::constants();
    const FolderItem saved = c.prefsFile;
    c.prefsFile = FolderItem(TestEnv::freshFolder(folderName).posixPath() + QStringLiteral("/settings"));
    auto prefs = std::make_shared<Prefs>();
    const bool read = prefs->PrefsRead(c.prefsFile, c.prefsVersion);
    c.prefsFile = saved;
    return read ? prefs : nullptr;
}

// A connected, selected device with its category playlists, items with made-up files and
// a copy queue whose base is a fresh folder.
class Rig {
public:
    Rig() {
        TestEnv::constants();
        TransferPause::recordOnly();
        device = std::make_shared<FakeDevice>();
        device->setDeviceName(QStringLiteral("Pod"));
        device->CategoryPlaylists_create();
        Globals::setSelectedDevice(device);
        bridge = std::make_shared<FakeITunes>();
        Globals::setITunes(bridge);
        queue = std::make_unique<CopyQueue>(device.get(), Services::program());
        base = TestEnv::freshFolder(QStringLiteral("target"));
        queue->Session->setBasePath(base.absolutePath());
    }
    ~Rig() {
        Globals::setSelectedDevice(nullptr);
        Globals::setITunes(nullptr);
        TransferPause::setRecorder({});
    }

    // The base becomes a 4 MB tmpfs below the fresh one, mounted in the test's private mount
    // namespace (the free-space rule against a real small file system). Empty, or why the
    // test is to be skipped.
    QString smallBase() {
        const QString mnt = base.posixPath() + QStringLiteral("/small");
        QDir().mkpath(mnt);
        if (!TestEnv::mountsArePrivate()) return QString::fromUtf8(TestEnv::kNoPrivateMounts);
        if (::mount("tmpfs", QFile::encodeName(mnt).constData(), "tmpfs", 0, "size=4m") != 0)
            return QStringLiteral("mounting a tmpfs is refused here");
        queue->Session->setBasePath(FolderItem(mnt).absolutePath());
        device->realFreeSpace = true;
        return {};
    }

    // An item filed under All Media and the category playlist of its kind, with a file.
    std::shared_ptr<MediaItem> item(const QString& name, qint32 kind = 1, qint64 size = 1000,
                                    const QString& artist = QStringLiteral("Artist")) {
        auto i = std::make_shared<MediaItem>();
        i->name = name;
        i->artist = artist;
        i->album = QStringLiteral("Album");
        i->mediaKind = kind;
        i->fileExtension = QStringLiteral("mp3");
        i->itemKey = QString::number(++nextId);
        i->sourcePath = QStringLiteral("F00/") + i->itemKey + QStringLiteral(".mp3");
        device->files.insert(i->sourcePath, pattern(size, nextId));
        device->addMediaItem(i);
        file(QStringLiteral("200 categoryPlaylist: All Media"), i);
        file(MediaItem::categoryKeyFor(kind), i);
        return i;
    }
    void file(const QString& categoryKey, const std::shared_ptr<MediaItem>& i) {
        auto p = device->CategoryPlaylist(categoryKey);
        p->items.push_back(i);
        p->itemKeys.insert(i->itemKey, QString());
    }
    std::shared_ptr<Playlist> category(const QString& key) { return device->CategoryPlaylist(key); }
    // A job list of a category: the given items.
    std::shared_ptr<Playlist> categoryJob(const std::vector<std::shared_ptr<MediaItem>>& items,
                                          const QString& key = QStringLiteral("200 categoryPlaylist: All Media")) {
        auto job = std::make_shared<Playlist>();
        job->itemKey = key;
        job->name = QStringLiteral("All");
        job->items = items;
        return job;
    }
    // A device playlist of the items and its job list (a clone holding every entry).
    std::shared_ptr<Playlist> playlistJob(const QString& name, const std::vector<std::shared_ptr<MediaItem>>& items) {
        devicePlaylist = std::make_shared<Playlist>();
        devicePlaylist->name = name;
        devicePlaylist->itemKey = QStringLiteral("PL-") + name;
        for (const auto& i : items) devicePlaylist->entries.push_back(std::make_shared<PlaylistEntry>(i));
        device->addPlaylist(devicePlaylist);
        auto job = std::make_shared<Playlist>();
        job->itemKey = devicePlaylist->itemKey;
        job->name = name;
        job->entries = devicePlaylist->entries;
        return job;
    }
    // Regular files below the base folder, relative paths sorted.
    // Every file below the base but the record of the run: the steps here run without the
    // worker, whose end removes it.
    QStringList filesPresent() const {
        QStringList out;
        std::function<void(const QString&)> walk = [&](const QString& dir) {
            for (const QFileInfo& fi : QDir(dir).entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden)) {
                if (dir == base.posixPath() && fi.fileName().startsWith(QLatin1String(RunFolderRecord::Prefix))) continue;
                if (fi.isDir() && !fi.isSymLink()) walk(fi.filePath());
                else out << fi.filePath().mid(base.posixPath().size() + 1);
            }
        };
        walk(base.posixPath());
        out.sort();
        return out;
    }
    TransferSession& session() { return *queue->Session; }
    // `prefs` copy into this rig's base folder, and a display that records the runs is installed.
    std::shared_ptr<RecordingDisplay> copyToBase(Prefs& prefs) {
        prefs.setSyncMode(UIText::TargetFolder());
        prefs.setTargetFolderPath(base.absolutePath());
        prefs.setAppToForegroundAfterCopyF(false);
        auto display = std::make_shared<RecordingDisplay>();
        TransferDisplay::install(display);
        return display;
    }

    std::shared_ptr<FakeDevice> device;
    std::shared_ptr<FakeITunes> bridge;
    std::unique_ptr<CopyQueue> queue;
    std::shared_ptr<Playlist> devicePlaylist;
    FolderItem base;

private:
    int nextId = 0;
};

}  // namespace transferfakes
