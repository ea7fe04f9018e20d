// Imports small real files into the running stand-in as the transfer does, every
// metadata row differing from what the stand-in holds, so each one is written:
//   import_files [N]            (N files, 1,000 unless given)
// The run has a user of its own (HOME and the XDG folders below a temporary folder) and a
// private copy of the stand-in, started as the program starts iTunes and stopped at the end,
// so neither a user's library nor another stand-in of this machine is touched.
// Prints the exchanges per item (most and mean) and, last,
//   items=N exchanges_per_item=E ms_per_item=T copy_ms_per_item=C ms_per_item_without_copy=T-C
// (C: copying the same files with QFile::copy, the part of the import that is the file copy).
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <csignal>
#include <cstdio>
#include <map>
#include <mutex>
#include <thread>

#include "core/Globals.h"
#include "../tools/ToolArguments.h"
#include "core/App.h"
#include "core/AppConstants.h"
#include "core/FolderItem.h"
#include "itunes/ITunesBridge.h"
#include "model/MediaItem.h"
#include "platform/applescript/AppleScript.h"
#include "platform/apps/AppRegistry.h"
#include "platform/instance/InstanceLock.h"

namespace {

// Counts the exchanges with the stand-in by handler.
class CountingEngine : public AppleScriptEngine {
public:
    explicit CountingEngine(std::shared_ptr<SocketAppleScriptEngine> inner) : inner_(std::move(inner)) {}
    AppleScriptReply run(const AppleScriptRequest& request) override {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            ++counts_[request.handler];
            ++total_;
        }
        return inner_->run(request);
    }
    long long total() {
        std::lock_guard<std::mutex> lock(mutex_);
        return total_;
    }
    std::map<QString, long long> counts() {
        std::lock_guard<std::mutex> lock(mutex_);
        return counts_;
    }
    SocketAppleScriptEngine& socket() { return *inner_; }

private:
    std::shared_ptr<SocketAppleScriptEngine> inner_;
    std::mutex mutex_;
    std::map<QString, long long> counts_;
    long long total_ = 0;
};

// An MP3 of about 4 KB whose ID3v2.3 tag names a title, artist, album and year of its own.
QByteArray smallMp3(int k) {
    const auto frame = [](const char* id, const QByteArray& text) {
        const QByteArray body = QByteArray(1, '\0') + text;
        const quint32 n = quint32(body.size());
        const char size[4] = {char(n >> 24), char(n >> 16), char(n >> 8), char(n)};
        return QByteArray(id, 4) + QByteArray(size, 4) + QByteArray(2, '\0') + body;
    };
    const QByteArray frames = frame("TIT2", "Tagged " + QByteArray::number(k)) + frame("TPE1", "Tag Artist") +
                              frame("TALB", "Tag Album") + frame("TYER", "1970");
    const quint32 n = quint32(frames.size());
    const char size[4] = {char((n >> 21) & 0x7f), char((n >> 14) & 0x7f), char((n >> 7) & 0x7f), char(n & 0x7f)};
    QByteArray audio(4096, '\0');
    for (int i = 0; i < audio.size(); ++i) audio[i] = char((i * 31 + k) & 0xff);
    return QByteArray("ID3\x03\x00\x00", 6) + QByteArray(size, 4) + frames + audio;
}

// Values unlike the stand-in's for every row of the import (and unlike the file's tags).
std::shared_ptr<MediaItem> deviceItem(int k, const QString& path) {
    auto m = std::make_shared<MediaItem>();
    const QString n = QString::number(k);
    m->targetPath.set(FolderItem(path).absolutePath());
    m->name = QStringLiteral("Song ") + n;
    m->artist = QStringLiteral("Artist ") + n;
    m->album = QStringLiteral("Album ") + n;
    m->genre = QStringLiteral("Genre ") + n;
    m->albumArtist = QStringLiteral("Album Artist ") + n;
    m->albumRating = 20 + quint32(k % 4) * 20;
    m->bpm = 60 + quint32(k % 100);
    m->category = QStringLiteral("Category ") + n;
    m->comment = QStringLiteral("Comment ") + n + QStringLiteral("\nsecond line");
    m->composer = QStringLiteral("Composer ") + n;
    m->datePlayed = QStringLiteral("2011.01.%1 13:45:23").arg(1 + k % 28, 2, 10, QLatin1Char('0'));
    m->dateSkipped = QStringLiteral("2012.02.%1 08:30:00").arg(1 + k % 28, 2, 10, QLatin1Char('0'));
    m->description = QStringLiteral("Description ") + n;
    m->trackNumber = 1 + quint32(k % 20);
    m->trackCount = 21;
    m->episodeID = QStringLiteral("E") + n;
    m->episodeNumber = 1 + quint32(k % 30);
    m->eqPreset = QStringLiteral("Rock");
    m->grouping = QStringLiteral("Group ") + n;
    m->playCount = 1 + quint32(k % 50);
    m->rating = 20 + quint32(k % 5) * 20;
    m->rememberBookmark = 1;
    m->seasonNumber = 1 + quint32(k % 9);
    m->show = QStringLiteral("Show ") + n;
    m->skipCount = 1 + quint32(k % 7);
    m->excludeFromShuffle = 1;
    m->sortAlbum = QStringLiteral("Sort Album ") + n;
    m->sortAlbumArtist = QStringLiteral("Sort Album Artist ") + n;
    m->sortArtist = QStringLiteral("Sort Artist ") + n;
    m->sortComposer = QStringLiteral("Sort Composer ") + n;
    m->sortName = QStringLiteral("Sort Song ") + n;
    m->sortShow = QStringLiteral("Sort Show ") + n;
    m->startTime = 1'500'000;
    m->stopTime = 2'500'000 + quint64(k) * 1000;
    m->year = 1980 + quint32(k % 40);
    return m;
}

bool processAlive(qint64 pid) { return pid > 0 && ::kill(pid_t(pid), 0) == 0; }

qint64 standInPid() {
    QFile lock(InstanceLock::runtimeFolder() + QStringLiteral("/ferrylark-itunes.lock"));
    if (!lock.open(QIODevice::ReadOnly)) return 0;
    return lock.readLine().trimmed().toLongLong();
}

// Stops the stand-in of this run, whatever way the run ends.
struct StandInStop {
    CountingEngine* engine = nullptr;
    ~StandInStop() {
        const qint64 pid = standInPid();
        if (!processAlive(pid)) return;
        if (engine) engine->socket().send(QStringLiteral("quit"), {}, 5000, false);
        for (int i = 0; i < 100 && processAlive(pid); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
        if (processAlive(pid)) ::kill(pid_t(pid), SIGKILL);
    }
};

}  // namespace

int main(int argc, char** argv) {
    ToolArguments args(argc, argv, "usage: import_files [N]");
    args.expect(0, 1);
    const int count = int(args.number(1, "N", 1000, 1));
    if (!args.ok()) return args.refuse();
    QTemporaryDir home(QDir::tempPath() + QStringLiteral("/import-files-XXXXXX"));
    if (!home.isValid()) return 1;
    for (const char* v : {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_STATE_HOME", "XDG_CACHE_HOME",
                          "XDG_RUNTIME_DIR"}) {
        const QString dir = home.path() + QLatin1Char('/') + QString::fromLatin1(v);
        QDir().mkpath(dir);
        qputenv(v, QFile::encodeName(dir));
    }
    QFile::setPermissions(home.path() + QStringLiteral("/XDG_RUNTIME_DIR"),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    QCoreApplication app(argc, argv);

    // A private copy of the stand-in: the process checks find this one only.
    const QString bin = home.path() + QStringLiteral("/bin");
    const QString program = bin + QStringLiteral("/fl-import-") + QString::number(QCoreApplication::applicationPid());
    const QString built = QCoreApplication::applicationDirPath();
    QDir().mkpath(bin + QStringLiteral("/share/ferrylark-itunes"));
    if (!QFile::copy(built + QStringLiteral("/ferrylark-itunes"), program) ||
        !QFile::copy(built + QStringLiteral("/share/ferrylark-itunes/version.plist"),
                     bin + QStringLiteral("/share/ferrylark-itunes/version.plist"))) {
        std::fprintf(stderr, "the stand-in beside this program could not be copied\n");
        return 1;
    }
    auto registry = std::make_shared<FakeAppRegistry>();
    registry->add(ITunesBridge::kBundleId, program);
    AppRegistry::setCurrent(registry);
    if (!App::Constants()) {
        auto made = std::make_shared<AppConstants>();
        App::setConstants(made);
        if (!made->init()) {
            std::fprintf(stderr, "the program's constants could not be made\n");
            return 1;
        }
    }
    auto engine = std::make_shared<CountingEngine>(std::make_shared<SocketAppleScriptEngine>());
    AppleScriptEngine::setCurrent(engine);
    StandInStop stop{engine.get()};

    // The device's files.
    const QString source = home.path() + QStringLiteral("/device");
    QDir().mkpath(source);
    std::vector<QString> paths;
    for (int k = 0; k < count; ++k) {
        paths.push_back(source + QStringLiteral("/track%1.mp3").arg(k, 5, 10, QLatin1Char('0')));
        QFile f(paths.back());
        if (!f.open(QIODevice::WriteOnly) || f.write(smallMp3(k)) < 0) return 1;
    }

    auto bridge = std::make_shared<ITunesBridge>(DeviceLayer::program());
    if (!bridge->iTunes_launch()) {
        std::fprintf(stderr, "the stand-in did not start\n");
        return 1;
    }
    QElapsedTimer wait;
    wait.start();
    while (!bridge->iTunes_isResponsive(5, 1) && wait.elapsed() < 30000)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));

    // The floor: a round trip that does nothing in the stand-in.
    QElapsedTimer floorTimer;
    floorTimer.start();
    for (int k = 0; k < 1000; ++k) engine->socket().send(QStringLiteral("version"), {});
    const double floorMs = double(floorTimer.nsecsElapsed()) / 1e6 / 1000;

    const long long before = engine->total();
    long long most = 0;
    int refused = 0;
    QElapsedTimer timer;
    timer.start();
    for (int k = 0; k < count; ++k) {
        const long long start = engine->total();
        auto item = deviceItem(k, paths[size_t(k)]);
        bool holds = false;
        if (!bridge->MediaItem_addToiTunes(item, &holds)) ++refused;
        most = std::max(most, engine->total() - start);
    }
    const double ms = double(timer.nsecsElapsed()) / 1e6;
    const long long exchanges = engine->total() - before;

    // The file copy alone: the same files copied once more, the way the stand-in copies.
    const QString copies = home.path() + QStringLiteral("/copies");
    QDir().mkpath(copies);
    QElapsedTimer copyTimer;
    copyTimer.start();
    for (int k = 0; k < count; ++k) QFile::copy(paths[size_t(k)], copies + QStringLiteral("/%1.mp3").arg(k));
    const double copyMs = double(copyTimer.nsecsElapsed()) / 1e6;

    for (const auto& [handler, n] : engine->counts())
        std::printf("handler=%s exchanges=%lld\n", qPrintable(handler), n);
    std::printf("refused=%d most_exchanges_per_item=%lld empty_round_trip_ms=%.3f\n", refused, most, floorMs);
    std::printf("items=%d exchanges_per_item=%.2f ms_per_item=%.3f copy_ms_per_item=%.3f ms_per_item_without_copy=%.3f\n",
                count, double(exchanges) / count, ms / count, copyMs / count, (ms - copyMs) / count);
    return refused == 0 ? 0 : 1;
}
