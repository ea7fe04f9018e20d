// A stick that takes more than it keeps (a fake-capacity stick): the copies of a run reach
// its file cache and the run's final sync fails, so the run fails every copy it made. The
// window then counts none of them as copied: not the count line, not a badge, not the copied
// set of any playlist, category playlists included; nor after two more failed Transfers, nor
// once the stick is back empty. A stick that keeps its copies is counted as before.
#include <gtest/gtest.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QItemSelectionModel>
#include <QPushButton>
#include <QTest>
#include <QTreeView>
#include <cerrno>
#include <cstring>
#include <functional>
#include <set>
#include <sys/mount.h>
#include <sys/statfs.h>

#include "../tools/DemoDevice.h"
#include "MainWindowTestSupport.h"
#include "compare/LibraryDifferences.h"
#include "core/Globals.h"
#include "core/Logger.h"
#include "core/Paths.h"
#include "core/Services.h"
#include "core/TextConstants.h"
#include "core/TransferPause.h"
#include "devices/MediaDevice.h"
#include "readers/DeviceFolderSetup.h"
#include "support/TestDrives.h"
#include "transfer/CopyQueue.h"
#include "ui/main/FormControls.h"
#include "ui/main/GridModel.h"
#include "ui/main/MediaGrid.h"
#include "ui/main/Sidebar.h"
#include "ui/main/StatusLabel.h"

namespace {

const QString kAllMediaKey = QStringLiteral("200 categoryPlaylist: All Media");

bool isCategory(const Playlist& p) { return Playlist::isCategoryKey(p.itemKey); }
int totalOf(const Playlist& p) { return int(isCategory(p) ? p.items.size() : p.entries.size()); }

// The count line of a folder target for `present` of the playlist's elements.
QString folderLine(const Playlist& p, int present) {
    return QStringLiteral("%1 of %2 %3 have been copied to folder")
        .arg(present)
        .arg(totalOf(p))
        .arg(isCategory(p) ? QStringLiteral("media files") : QStringLiteral("playlist items"));
}

// The playlists whose copied sets hold anything (every playlist of the device, the
// category playlists included).
std::string playlistsCountingCopies(const MediaDevice& device) {
    QStringList out;
    for (const auto& p : device.PlaylistsByKeySnapshot())
        if (p && (p->copiedItems.count() > 0 || p->copiedEntries.count() > 0))
            out << QStringLiteral("%1 (%2 items, %3 entries)")
                       .arg(p->name.get())
                       .arg(p->copiedItems.count())
                       .arg(p->copiedEntries.count());
    return out.join("; ").toStdString();
}

// The sidebar rows whose badge does not show every element of the playlist as missing.
std::string badgesCountingCopies(MainWindow& w) {
    QStringList out;
    const SidebarModel* model = w.sidebarModel();
    for (int r = 0; r < model->rowCount(); ++r) {
        const SidebarRow* row = model->rowAt(r);
        if (row->separator || !row->playlist) continue;
        if (row->BadgeCount != totalOf(*row->playlist))
            out << QStringLiteral("%1: %2 of %3")
                       .arg(row->playlist->name.get())
                       .arg(row->BadgeCount)
                       .arg(totalOf(*row->playlist));
    }
    return out.join("; ").toStdString();
}

int badgeOf(MainWindow& w, const Playlist* playlist) {
    const SidebarModel* model = w.sidebarModel();
    for (int r = 0; r < model->rowCount(); ++r)
        if (model->rowAt(r)->playlist.get() == playlist) return model->rowAt(r)->BadgeCount;
    return -1;
}

// Chooses the sidebar row of `playlist` alone and waits for its rows in the list.
bool show(MainWindow& w, const std::shared_ptr<Playlist>& playlist) {
    SidebarModel* model = w.sidebarModel();
    for (int r = 0; r < model->rowCount(); ++r) {
        if (model->rowAt(r)->playlist != playlist) continue;
        w.CategoryView()->selectionModel()->select(model->index(r),
                                                   QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
        return QTest::qWaitFor([&] { return w.ContentView()->gridModel().rows() == totalOf(*playlist); }, 10000);
    }
    return false;
}

int greyRows(MainWindow& w) {
    const GridModel& grid = w.ContentView()->gridModel();
    int n = 0;
    for (int r = 0; r < grid.rows(); ++r) n += grid.row(r)->style == RowStyle::Grey;
    return n;
}

// The media files below a folder (hidden bookkeeping left aside).
int filesIn(const QString& folder) {
    int n = 0;
    for (QDirIterator it(folder, QDir::Files, QDirIterator::Subdirectories); it.hasNext(); it.next()) ++n;
    return n;
}

QString logSince(qint64 from) {
    QFile f(TestEnv::constants().logFile.posixPath());
    if (!f.open(QIODevice::ReadOnly)) return {};
    f.seek(from);
    return QString::fromUtf8(f.readAll());
}
qint64 logSize() { return QFileInfo(TestEnv::constants().logFile.posixPath()).size(); }

// A stick that takes more than it can keep, as a fake-capacity stick does: an ext4 image
// (1 GiB, sparse, every table written by mkfs, no journal to stop it at the first error) on
// a loop device, mounted at `point`. The image lies in a tmpfs with `room` bytes left, seen
// through the tests' FUSE folder: what a run writes reaches the file cache, writing it out
// beyond that room fails, and the run's sync says so. While hold() is on, the FUSE folder
// holds every write into the image (answering reads meanwhile), so a run's sync waits for
// release(), as a slow stick's does, and the window shows the copies counted first. Mounted
// in this process's own mount table; `skipReason` says why not. Pulled (its mount point
// left) by pull() or when it goes.
class ShortStick {
public:
    ShortStick(const QString& folder, const QString& point, qint64 room)
        : point_(point), backing_(folder + "/backing"), holdFile_(folder + "/hold") {
        if (!TestEnv::mountsArePrivate()) {
            skipReason = QString::fromLatin1(TestEnv::kNoPrivateMounts);
            return;
        }
        QDir().mkpath(point_);
        QDir().mkpath(backing_);
        const QByteArray backing = QFile::encodeName(backing_);
        if (::mount("ferrylark-short-stick", backing.constData(), "tmpfs", 0, "size=256m") != 0) {
            skipReason = QStringLiteral("tmpfs refused: ") + QString::fromLocal8Bit(std::strerror(errno));
            return;
        }
        backingMounted_ = true;
        {
            QFile f(backing_ + "/stick.img");
            if (!f.open(QIODevice::WriteOnly) || !f.resize(qint64(1) << 30)) {
                skipReason = QStringLiteral("cannot make the image file");
                return;
            }
        }
        QString out;
        if (!TestDrives::run("mkfs.ext4", {"-q", "-F", "-O", "^has_journal", "-E", "lazy_itable_init=0",
                                           backing_ + "/stick.img"},
                             &out)) {
            skipReason = QStringLiteral("mkfs.ext4 is missing or failed: ") + out;
            return;
        }
        struct statfs st {};
        if (::statfs(backing.constData(), &st) != 0) {
            skipReason = QStringLiteral("statfs of the tmpfs failed");
            return;
        }
        const qint64 used = qint64(st.f_blocks - st.f_bfree) * qint64(st.f_bsize);
        const QByteArray size = "size=" + QByteArray::number(used + room);
        if (::mount(nullptr, backing.constData(), nullptr, MS_REMOUNT, size.constData()) != 0) {
            skipReason =
                QStringLiteral("the tmpfs cannot be made smaller: ") + QString::fromLocal8Bit(std::strerror(errno));
            return;
        }
        fuse_ = std::make_unique<TestDrives::FuseFolder>(QStringLiteral(FL_BINARY_DIR "/fuse_folder"), backing_,
                                                         folder + "/shown",
                                                         QStringList{"--threads", "--hold-writes", holdFile_});
        if (!fuse_->ok()) {
            skipReason = fuse_->skipReason;
            return;
        }
        if (!TestDrives::run("losetup", {"-f", "--show", folder + "/shown/stick.img"}, &out)) {
            skipReason = QStringLiteral("no loop device: ") + out;
            return;
        }
        loop_ = out;
        if (::mount(QFile::encodeName(loop_).constData(), QFile::encodeName(point_).constData(), "ext4", 0,
                    "errors=continue") != 0)
            skipReason = QStringLiteral("ext4 refused: ") + QString::fromLocal8Bit(std::strerror(errno));
    }
    ~ShortStick() { pull(); }
    ShortStick(const ShortStick&) = delete;
    ShortStick& operator=(const ShortStick&) = delete;

    bool hold() {
        QFile f(holdFile_);
        return f.open(QIODevice::WriteOnly);
    }
    void release() { QFile::remove(holdFile_); }
    void pull() {
        release();
        TestDrives::unmount(point_);
        if (!loop_.isEmpty()) TestDrives::run("losetup", {"-d", loop_});
        loop_.clear();
        fuse_.reset();
        if (backingMounted_) ::umount2(QFile::encodeName(backing_).constData(), MNT_DETACH);
        backingMounted_ = false;
    }

    QString skipReason;

private:
    QString point_, backing_, holdFile_, loop_;
    std::unique_ptr<TestDrives::FuseFolder> fuse_;
    bool backingMounted_ = false;
};

// A stick that keeps what it is given, empty: a tmpfs of its own at `point`.
struct SoundStick {
    explicit SoundStick(const QString& point) : point_(point) {
        mounted = ::mount("ferrylark-sound-stick", QFile::encodeName(point_).constData(), "tmpfs", 0, "size=2g") == 0;
    }
    ~SoundStick() { TestDrives::unmount(point_); }
    SoundStick(const SoundStick&) = delete;
    SoundStick& operator=(const SoundStick&) = delete;
    bool mounted = false;

private:
    QString point_;
};

class NotKeptCount : public mainwindowtest::DeviceLayerFixture {
protected:
    void SetUp() override {
        DeviceLayerFixture::SetUp();
        root = TestEnv::freshFolder(QStringLiteral("notkept")).posixPath();
        const QString phone = DemoDevice::write(root + "/devices", "demo-iphone", "Demo iPhone", 12, 20000).folder;
        QString error;
        device = DeviceFolderSetup::open(DeviceLayer::program(), phone, &error);
        ASSERT_TRUE(device) << error.toStdString();
        const auto read = DeviceFolderSetup::read(device, FolderItem(root + "/readtemp"));
        ASSERT_TRUE(read.ok) << read.failure.toStdString();
        TransferPause::recordOnly();  // the copy does not wait for the panel's slide
        prefs->setSyncMode(UIText::TargetITunesLibrary());
        prefs->setShowOnlyMissingContent(true);
        Globals::setSelectedDevice(device);
        MainWindow::setFolderChooser([this] { return Paths::posixToColon(stick(), true); });
    }
    void TearDown() override {
        while (Logger::displayQueueCount() > 0) Logger::displayTimer_Action();
        MainWindow::setFolderChooser([] { return QString(); });
        TransferPause::setRecorder({});
        Globals::setSelectedDevice(nullptr);
        device.reset();
        DeviceFolderSetup::release();
        DeviceLayerFixture::TearDown();
    }

    // The stick's mount point, the transfer's target folder: one of each row's own.
    QString stick() const { return root + "/stick " + row; }

    // No library work, no transfer, the panel back.
    bool settled(MainWindow& w) const {
        const auto queue = device->LibraryDifferences->CopyQueue;
        return QTest::qWaitFor(
            [&] {
                return !w.LibraryWorkRunning() && !device->TransferringF.load() && !queue->workerRunning() &&
                       (!queue->monitorTimer() || queue->monitorTimer()->mode() == AppTimer::ModeOff) &&
                       w.TransferDoneTimer()->mode() == AppTimer::ModeOff && w.TransferTarget()->isEnabled();
            },
            60000);
    }
    bool chooseTheStick(MainWindow& w) const {
        w.TransferTarget()->setListIndex(2);  // "Choose Folder...", answered with the stick
        return settled(w);
    }
    bool transfer(MainWindow& w) const {
        QTest::mouseClick(w.TransferButton(), Qt::LeftButton);
        return settled(w);
    }

    std::shared_ptr<Playlist> playlistNamed(const QString& name) const {
        for (const auto& p : device->PlaylistsByKeySnapshot())
            if (p && p->name.get() == name) return p;
        return nullptr;
    }

    QString root, row;
    std::shared_ptr<MediaDevice> device;
};

// Transfers of All Media, or of a playlist whose songs other playlists hold too, onto a
// stick that cannot keep them (three times), then onto the stick back empty and keeping.
TEST_F(NotKeptCount, CopiesTheStickDidNotKeepAreCountedNowhereInTheWindow) {
    for (const QString& view : {QStringLiteral("All Media"), QStringLiteral("Road Trip")}) {
        SCOPED_TRACE(view.toStdString());
        row = view;
        MainWindow w;
        w.show();
        ASSERT_TRUE(settled(w));
        w.TransferButton()->setEnabled(true);  // as the end of the phone's read in the window does
        const auto shown = view == "All Media" ? device->CategoryPlaylist(kAllMediaKey) : playlistNamed(view);
        ASSERT_TRUE(shown);
        ASSERT_TRUE(show(w, shown));
        std::set<const MediaItem*> songs;
        for (const auto& e : shown->entries) songs.insert(e->item.get());
        for (const auto& i : shown->items) songs.insert(i.get());
        const int files = int(songs.size());

        auto shortStick = std::make_unique<ShortStick>(root + "/short " + row, stick(), 256 << 10);
        if (!shortStick->skipReason.isEmpty()) GTEST_SKIP() << shortStick->skipReason.toStdString();
        ASSERT_TRUE(chooseTheStick(w));
        ASSERT_EQ(w.CountLabel()->text().toStdString(), folderLine(*shown, 0).toStdString());

        for (int run = 1; run <= 3; ++run) {
            SCOPED_TRACE("failed transfer " + std::to_string(run));
            const qint64 mark = logSize();
            // The copies are in the stick's cache and counted, while it writes them out. The
            // hold is short: every sync() of the machine waits on it, and a loaded machine's
            // writeback may hold the copies themselves; the end is looked at either way.
            ASSERT_TRUE(shortStick->hold());
            QTest::mouseClick(w.TransferButton(), Qt::LeftButton);
            (void)QTest::qWaitFor([&] { return w.CountLabel()->text() == folderLine(*shown, totalOf(*shown)); },
                                  5000);
            shortStick->release();
            ASSERT_TRUE(settled(w));
            const QString log = logSince(mark);
            // EIO, or ENOSPC where the stick's own writeback met the full room below first.
            EXPECT_TRUE(log.contains("could not keep the copies: Input/output error") ||
                        log.contains("could not keep the copies: No space left on device"))
                << log.toStdString();
            EXPECT_TRUE(log.contains(QStringLiteral("Media Files failed: %1").arg(files))) << log.toStdString();
            EXPECT_FALSE(log.contains("Media Files copied")) << log.toStdString();
            EXPECT_EQ(w.CountLabel()->text().toStdString(), folderLine(*shown, 0).toStdString());
            EXPECT_EQ(greyRows(w), 0);
            EXPECT_EQ(badgesCountingCopies(w), "");
            EXPECT_EQ(playlistsCountingCopies(*device), "");
        }

        // Back empty, keeping what it is given now: chosen again, then a Transfer fills it.
        shortStick.reset();
        const SoundStick sound(stick());
        ASSERT_TRUE(sound.mounted);
        ASSERT_TRUE(chooseTheStick(w));
        EXPECT_EQ(w.CountLabel()->text().toStdString(), folderLine(*shown, 0).toStdString());
        EXPECT_EQ(badgesCountingCopies(w), "");
        EXPECT_EQ(playlistsCountingCopies(*device), "");

        const qint64 mark = logSize();
        ASSERT_TRUE(transfer(w));
        EXPECT_TRUE(logSince(mark).contains(QStringLiteral("Media Files copied: %1").arg(files)))
            << logSince(mark).toStdString();
        (void)QTest::qWaitFor([&] { return w.CountLabel()->text() == folderLine(*shown, totalOf(*shown)); }, 5000);
        EXPECT_EQ(w.CountLabel()->text().toStdString(), folderLine(*shown, totalOf(*shown)).toStdString());
        EXPECT_EQ(greyRows(w), totalOf(*shown));
        EXPECT_EQ(badgeOf(w, shown.get()), 0);
        EXPECT_EQ(filesIn(stick()), files);
        // The next row starts from the iTunes library, with nothing of this one's folder.
        w.TransferTarget()->setListIndex(0);
        ASSERT_TRUE(settled(w));
    }
}

// The same at the window's end of a copy queue, without a drive: a run's copies reach the
// window through the queue's display, then the run's end finds the drive did not keep them
// (RecordCopiedItemsFailed). The count line and the badge follow both, whether the shown
// playlist's rows were the job's or another playlist's job changed its copied entries.
class NotKeptCountWindow : public mainwindowtest::WindowFixture {
protected:
    void TearDown() override {
        Globals::setSelectedDevice(nullptr);
        mainwindowtest::WindowFixture::TearDown();
    }
};

TEST_F(NotKeptCountWindow, TheCountLineFollowsCopiesTheDriveDidNotKeep) {
    prefs->setSyncMode(UIText::TargetFolder());
    prefs->setTargetFolderPath(Paths::posixToColon(TestEnv::freshFolder("notkept-window").posixPath(), true));
    fixtures::DeviceBuilder b;
    const auto a = b.item("A", "Artist");
    const auto c = b.item("C", "Artist");
    const auto mix = b.playlist("Mix", {a, c});
    const auto all = b.category(kAllMediaKey);
    Globals::setSelectedDevice(b.device);
    struct Case {
        const char* label;
        std::shared_ptr<Playlist> shown, jobOf;
    };
    const Case cases[] = {
        {"All Media shown, its job", all, all},
        {"a playlist shown, its job", mix, mix},
        {"a playlist shown, All Media's job", mix, all},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.label);
        b.device->CopyMarks_reset();
        for (const auto& p : b.device->PlaylistsByKeySnapshot()) {
            p->copiedItems.clear();
            p->copiedEntries.clear();
        }
        MainWindow w;
        ASSERT_TRUE(QTest::qWaitFor([&] { return !w.LibraryWorkRunning(); }, 10000));  // the folder's checks
        w.BuildSidebar(QString());
        ASSERT_TRUE(show(w, k.shown));
        ASSERT_EQ(w.CountLabel()->text().toStdString(), folderLine(*k.shown, 0).toStdString());
        CopyQueue queue(b.device.get(), Services::program());
        auto job = std::make_shared<Playlist>();
        job->itemKey = k.jobOf->itemKey;
        queue.Session->setCurrentJob(job);

        for (const auto& item : {a, c}) {
            queue.Session->RecordItemCopied(nullptr, item);
            item->copyStatus = QStringLiteral("copied");
        }
        queue.Session->RecordEntriesInFolder({{mix, mix->entries[0]}, {mix, mix->entries[1]}});
        queue.ShowProgress();
        EXPECT_EQ(w.CountLabel()->text().toStdString(), folderLine(*k.shown, 2).toStdString());
        EXPECT_EQ(badgeOf(w, k.shown.get()), 0);

        queue.Session->RecordCopiedItemsFailed();
        queue.ShowProgress();
        EXPECT_EQ(w.CountLabel()->text().toStdString(), folderLine(*k.shown, 0).toStdString());
        EXPECT_EQ(badgeOf(w, k.shown.get()), 2);
        EXPECT_EQ(badgesCountingCopies(w), "");
        EXPECT_EQ(playlistsCountingCopies(*b.device), "");
    }
}

}  // namespace
