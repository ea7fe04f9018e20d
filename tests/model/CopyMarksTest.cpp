// The copy marks of a device kept per transfer target: put aside when the target changes,
// back when it is chosen again, each device its own, gone at a new read.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <functional>
#include <linux/types.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "devices/MediaDevice.h"
#include "fixtures/ModelBuilder.h"
#include "model/PlacedFile.h"
#include "support/RefusedIoctl.h"
#include "support/SkippedRows.h"
#include "support/TestDrives.h"
#include "support/TestEnv.h"

namespace {

// A phone with two songs and a playlist of both.
struct Phone {
    fixtures::DeviceBuilder b;
    std::shared_ptr<MediaItem> a = b.item("a", "x");
    std::shared_ptr<MediaItem> c = b.item("c", "x");
    std::shared_ptr<Playlist> road = b.playlist("Road", {a, c});

    // Every copy mark, as "what:copy/transfer"; the playlist's as "road:/transfer".
    QStringList marks() const {
        QStringList out;
        out << "a:" + a->copyStatus.get() + "/" + a->transferStatus.get();
        out << "c:" + c->copyStatus.get() + "/" + c->transferStatus.get();
        for (size_t k = 0; k < road->entries.size(); ++k) {
            const auto& e = road->entries[k];
            out << QStringLiteral("e%1:").arg(k) + e->copyStatus.get() + "/" + e->transferStatus.get();
        }
        out << "road:/" + road->transferStatus.get();
        return out;
    }
    // Puts `list` (as marks() gives it) on the elements.
    void mark(const QStringList& list) const {
        auto split = [&](int i, GuardedText& copy, GuardedText& transfer) {
            const QString v = list[i].section(':', 1);
            copy = v.section('/', 0, 0);
            transfer = v.section('/', 1);
        };
        split(0, a->copyStatus, a->transferStatus);
        split(1, c->copyStatus, c->transferStatus);
        split(2, road->entries[0]->copyStatus, road->entries[0]->transferStatus);
        split(3, road->entries[1]->copyStatus, road->entries[1]->transferStatus);
        road->transferStatus = list[4].section('/', 1);
    }
};

const QStringList kNone = {"a:/", "c:/", "e0:/", "e1:/", "road:/"};

TEST(CopyMarks, EachTargetGetsBackItsOwnMarksAndANewOneStartsWithNone) {
    Phone p;
    Phone other;  // a second device: its marks are its own
    const QStringList otherMarks = {"a:copied/copied", "c:/", "e0:copied/", "e1:/", "road:/"};
    other.mark(otherMarks);

    const QString A = "folder:/A", B = "folder:/B", iTunes = "iTunes", C = "folder:/C";
    const QStringList inA = {"a:copied/copied", "c:copied/failed", "e0:copied/copied", "e1:copied/failed",
                             "road:/copied"};
    const QStringList inB = {"a:/", "c:copied/copied", "e0:/", "e1:copied/", "road:/"};
    const QStringList inITunes = {"a:/copied", "c:/", "e0:/copied", "e1:/", "road:/failed"};
    struct Step {
        const char* name;
        QString from, to;
        QStringList expected;  // the marks after the switch
        QStringList made;      // the marks a transfer then makes (none: empty)
    };
    const Step steps[] = {
        {"first target of the session", QString(), A, kNone, inA},
        {"A to B: B was never copied to", A, B, kNone, inB},
        {"B to iTunes: nor was iTunes", B, iTunes, kNone, inITunes},
        {"back to A: A's marks", iTunes, A, inA, {}},
        {"A to B: B's marks", A, B, inB, {}},
        {"the same target again: nothing moves", B, B, inB, {}},
        {"B to iTunes", B, iTunes, inITunes, {}},
        {"iTunes to A", iTunes, A, inA, {}},
        {"A to C: never copied to", A, C, kNone, {}},
        {"C to A: A's marks still", C, A, inA, {}},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.name);
        p.b.device->CopyMarks_switch(s.from, s.to);
        EXPECT_EQ(p.marks(), s.expected);
        if (!s.made.isEmpty()) p.mark(s.made);
        EXPECT_EQ(other.marks(), otherMarks);
    }
    // The other device never copied to B.
    other.b.device->CopyMarks_switch(A, B);
    EXPECT_EQ(other.marks(), kNone);
    other.b.device->CopyMarks_switch(B, A);
    EXPECT_EQ(other.marks(), otherMarks);
}

TEST(CopyMarks, ANewReadForgetsTheMarksPutAside) {
    Phone p;
    const QStringList inA = {"a:copied/copied", "c:copied/", "e0:copied/", "e1:/", "road:/copied"};
    p.mark(inA);
    p.b.device->CopyMarks_switch("folder:/A", "folder:/B");
    EXPECT_EQ(p.marks(), kNone);
    p.b.device->Record_clear();  // a new read: a new set of items
    p.b.device->CopyMarks_switch("folder:/B", "folder:/A");
    EXPECT_EQ(p.marks(), kNone);  // the old elements get nothing back either
    p.b.device->CopyMarks_switch("folder:/A", "folder:/B");
    EXPECT_EQ(p.marks(), kNone);
}

// An empty key is a target nobody knows: marks made for it are forgotten, as before.
TEST(CopyMarks, MarksOfNoKnownTargetAreForgotten) {
    Phone p;
    p.mark({"a:copied/copied", "c:/", "e0:copied/", "e1:/", "road:/copied"});
    p.b.device->CopyMarks_switch(QString(), "folder:/A");
    EXPECT_EQ(p.marks(), kNone);
    p.b.device->CopyMarks_switch("folder:/A", QString());
    EXPECT_EQ(p.marks(), kNone);
}

// ---------------------------------------------------------------- the look at the folder

// Song `a` copied into a folder (its file placed there, its entry and its places in the
// copied sets marked) and song `c` beside it, whose file is left alone throughout.
struct CopiedPhone {
    Phone p;
    QString folder;
    QString fileA = folder + QStringLiteral("/a.mp3");
    QString fileC = folder + QStringLiteral("/c.mp3");

    explicit CopiedPhone(const QString& in = TestEnv::freshFolder(QStringLiteral("copymarkslook")).posixPath() +
                                             QStringLiteral("/A"))
        : folder(in) {
        QDir().mkpath(folder);
        place(*p.a, fileA);
        place(*p.c, fileC);
        for (const auto& e : p.road->entries) {
            e->copyStatus = QStringLiteral("copied");
            p.road->copiedEntries.insert(e);
        }
    }
    // As a copy into the folder places it (`path` below it): recorded through the folder held open.
    void place(MediaItem& item, const QString& path) const {
        EXPECT_TRUE(TestEnv::putFile(path, "song bytes"));
        item.copyStatus = QStringLiteral("copied");
        item.transferStatus = QStringLiteral("copied");
        const int fd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        PlacedFile::Drives drives;
        const QByteArray below = QFile::encodeName(path.mid(folder.size() + 1));
        item.placedFile.set(PlacedFile::placed(fd, below, path, 10, drives));
        if (fd >= 0) ::close(fd);
        EXPECT_TRUE(item.placedFile.get());
        for (const auto& key : {kAllMedia, MediaItem::categoryKeyFor(item.mediaKind)})
            p.b.category(key)->copiedItems.insert(p.b.device->MediaItemById(item.itemKey));
    }
    // What stands of `item`'s marks: "copied" on the item, its entry, and in the sets.
    QString marksOf(const std::shared_ptr<MediaItem>& item) const {
        const auto& entry = item == p.a ? p.road->entries[0] : p.road->entries[1];
        QStringList out;
        out << item->copyStatus.get() << item->transferStatus.get()
            << QString::fromLatin1(item->placedFile.get() ? "placed" : "") << entry->copyStatus.get()
            << QString::fromLatin1(p.b.category(kAllMedia)->copiedItems.contains(item.get()) ? "in all" : "")
            << QString::fromLatin1(p.road->copiedEntries.contains(entry.get()) ? "in road" : "");
        return out.join(QLatin1Char('|'));
    }
    static inline const QString kAllMedia = QStringLiteral("200 categoryPlaylist: All Media");
};

const QString kStands = QStringLiteral("copied|copied|placed|copied|in all|in road");
const QString kGone = QStringLiteral("|||||");

// Writes `bytes` at `path` as a new file put in its place (another inode), the old one
// renamed over: never the same inode again, which a delete and a create could give.
bool replaceWithNewFile(const QString& path, const QByteArray& bytes) {
    const QString aside = path + QStringLiteral(".new");
    return TestEnv::putFile(aside, bytes) &&
           ::rename(QFile::encodeName(aside).constData(), QFile::encodeName(path).constData()) == 0;
}

// Song `a`'s file as a drive that renumbers its files would show it later: its inode
// number moved by `inodeShift`, and its modification time by `shiftNs`.
void renumbered(CopiedPhone& c, quint64 inodeShift, qint64 shiftNs) {
    auto file = std::make_shared<PlacedFile>(*c.p.a->placedFile.get());
    file->inodeKept = false;
    file->inode += inodeShift;
    file->modifiedNs += shiftNs;
    c.p.a->placedFile.set(std::move(file));
}

}  // namespace

// What happens to the file placed for song `a`, and whether its copy mark then stands. A
// mark stands only while the very file placed for it is at its path: the same device,
// inode and size (where the drive renumbers its files, the same time instead of
// the same inode). Song `c`'s untouched file keeps its mark in every case.
TEST(CopyMarks, AMarkStandsOnlyWhileItsPlacedFileIsThere) {
    struct Case {
        const char* name;
        std::function<bool(CopiedPhone&)> change;            // before the look
        std::function<void(CopiedPhone&)> betweenLookAndDrop;  // none: nothing
        QString expected;                                     // song a's marks after the drop
    };
    const Case cases[] = {
        {"left alone", [](CopiedPhone&) { return true; }, {}, kStands},
        {"its content rewritten, the same size", [](CopiedPhone& c) { return TestEnv::putFile(c.fileA, "SONG BYTES"); },
         {}, kStands},
        {"deleted", [](CopiedPhone& c) { return QFile::remove(c.fileA); }, {}, kGone},
        {"another file of its name and size in its place",
         [](CopiedPhone& c) { return replaceWithNewFile(c.fileA, "song bytes"); }, {}, kGone},
        {"grown", [](CopiedPhone& c) { return TestEnv::putFile(c.fileA, "song bytes and more"); }, {}, kGone},
        {"renamed in its folder",
         [](CopiedPhone& c) { return QFile::rename(c.fileA, c.folder + QStringLiteral("/renamed.mp3")); }, {}, kGone},
        {"its folder renamed and a new one made at its path",
         [](CopiedPhone& c) {
             const QString old = c.folder + QStringLiteral(" old");
             return QDir().rename(c.folder, old) && QDir().mkpath(c.folder) && QFile::copy(old + "/c.mp3", c.fileC) &&
                    (c.p.c->placedFile.set(PlacedFile::at(c.fileC)), true);
         },
         {}, kGone},
        // FAT, exFAT and FUSE drives number a file anew once the kernel forgot it.
        {"on a drive that renumbers its files, found again under another number",
         [](CopiedPhone& c) { return renumbered(c, 1, 0), true; }, {}, kStands},
        {"on a drive that renumbers its files, another file of its name and size",
         [](CopiedPhone& c) { return renumbered(c, 1, -1), true; }, {}, kGone},
        // A made-up number met again says nothing: it may have been given to another file.
        {"on a drive that renumbers its files, another file under the same number",
         [](CopiedPhone& c) { return renumbered(c, 0, -1), true; }, {}, kGone},
        {"no file known for the mark", [](CopiedPhone& c) { return c.p.a->placedFile.set(nullptr), true; }, {}, kGone},
        {"deleted, then placed anew while the look ran",
         [](CopiedPhone& c) { return QFile::remove(c.fileA); },
         [](CopiedPhone& c) {
             EXPECT_TRUE(TestEnv::putFile(c.fileA, "song bytes"));
             c.p.a->placedFile.set(PlacedFile::at(c.fileA));
         },
         kStands},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CopiedPhone phone;
        ASSERT_EQ(phone.marksOf(phone.p.a), kStands);
        ASSERT_TRUE(c.change(phone));
        const MediaDevice::CopyMarksLook look = phone.p.b.device->CopyMarks_look();
        EXPECT_EQ(look.looked, 2u);
        if (c.betweenLookAndDrop) c.betweenLookAndDrop(phone);
        const MediaDevice::CopyMarksDropped dropped = phone.p.b.device->CopyMarks_drop(look);
        EXPECT_EQ(phone.marksOf(phone.p.a).toStdString(), c.expected.toStdString());
        EXPECT_EQ(phone.marksOf(phone.p.c).toStdString(), kStands.toStdString());
        const bool went = c.expected == kGone;
        EXPECT_EQ(dropped.items.size(), went ? 1u : 0u);
        EXPECT_EQ(dropped.entries.size(), went ? 1u : 0u);
        // All Media, the song's category and the playlist: their counts changed.
        EXPECT_EQ(dropped.playlists.size(), went ? 3u : 0u);
    }
}

// The file placed for a mark goes aside with it and comes back with it: a folder chosen
// again after another finds its files by the records its copies made.
TEST(CopyMarks, ThePlacedFileGoesAsideAndComesBackWithItsMark) {
    CopiedPhone phone;
    const auto placed = phone.p.a->placedFile.get();
    ASSERT_TRUE(placed);
    phone.p.b.device->CopyMarks_switch("folder:/A", "folder:/B");
    EXPECT_FALSE(phone.p.a->placedFile.get());
    EXPECT_EQ(phone.p.b.device->CopyMarks_look().looked, 0u);
    phone.p.b.device->CopyMarks_switch("folder:/B", "folder:/A");
    EXPECT_EQ(phone.p.a->placedFile.get(), placed);
    const MediaDevice::CopyMarksLook look = phone.p.b.device->CopyMarks_look();
    EXPECT_EQ(look.looked, 2u);
    EXPECT_TRUE(look.gone.empty());
    phone.p.b.device->CopyMarks_reset();
    EXPECT_FALSE(phone.p.a->placedFile.get());
}

// The same marks on real drives, as a stick or a FUSE folder comes back: a file is known
// by the file system it is on, not by the device number the drive got this time, and by
// its time where the drive numbers its files anew. The rows run one after another in one
// thread, drives of both kinds, so each drive's kind is asked of that drive.
TEST(CopyMarks, AMarkFollowsItsFileSystemAcrossAReplugAndTheDrivesOwnNumbering) {
    struct Drives {
        QString root = TestEnv::freshFolder(QStringLiteral("copymarksdrives")).posixPath();
        QString point = root + QStringLiteral("/A");
        std::unique_ptr<TestDrives::Ext4Stick> stick, other;
        std::unique_ptr<TestDrives::FuseFolder> fuse;
        QString skipReason() const {
            for (const auto* s : {stick.get(), other.get()})
                if (s && !s->ok()) return s->skipReason;
            return fuse && !fuse->ok() ? fuse->skipReason : QString();
        }
    };
    const auto ext4 = [](Drives& d) {
        d.stick = std::make_unique<TestDrives::Ext4Stick>(d.root + QStringLiteral("/stick.img"), d.point);
        return d.stick->ok();
    };
    const auto renumbering = [](Drives& d) {
        d.fuse = std::make_unique<TestDrives::FuseFolder>(QStringLiteral(FL_BINARY_DIR "/fuse_folder"),
                                                          d.root + QStringLiteral("/below"), d.point,
                                                          QStringList{QStringLiteral("--renumber")});
        return d.fuse->ok();
    };
    const auto inodeOf = [](const QString& path) {
        struct stat st {};
        return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? quint64(st.st_ino) : 0;
    };
    struct Case {
        const char* name;
        std::function<bool(Drives&)> drive;               // what A is on
        std::function<bool(Drives&, CopiedPhone&)> change;  // after the copy
        QString expected;                                 // song a's marks after the look
    };
    const Case cases[] = {
        {"an ext4 stick plugged back as another block device", ext4,
         [](Drives& d, CopiedPhone& c) {
             const quint64 before = TestDrives::deviceOf(c.fileA);
             return d.stick->plugBack() && TestDrives::deviceOf(c.fileA) != before;
         },
         kStands},
        {"another ext4 stick at its path, a file of the same name, size and inode number", ext4,
         [inodeOf](Drives& d, CopiedPhone& c) {
             d.other = std::make_unique<TestDrives::Ext4Stick>(d.root + QStringLiteral("/other.img"),
                                                               d.root + QStringLiteral("/other"));
             if (!d.other->ok()) return false;
             // The same files written in the same order on a new file system get the same numbers.
             const bool written = TestEnv::putFile(d.root + QStringLiteral("/other/a.mp3"), "song bytes") &&
                                  TestEnv::putFile(d.root + QStringLiteral("/other/c.mp3"), "song bytes");
             const quint64 inode = inodeOf(c.fileA);
             const bool swapped = written && d.stick->swapFor(*d.other);
             EXPECT_EQ(inodeOf(c.fileA), inode) << "the other stick's file has another number: the row shows less";
             return swapped;
         },
         kGone},
        {"a FUSE folder that numbers its files anew, mounted again", renumbering,
         [inodeOf](Drives& d, CopiedPhone& c) {
             const quint64 before = inodeOf(c.fileA);
             return d.fuse->remount() && inodeOf(c.fileA) != before;
         },
         kStands},
        {"a FUSE folder that numbers its files anew, another file of its name and size", renumbering,
         [](Drives& d, CopiedPhone& c) { return d.fuse->remount() && replaceWithNewFile(c.fileA, "song bytes"); },
         kGone},
        {"an ext4 stick plugged back after a FUSE folder: its own kind", ext4,
         [](Drives& d, CopiedPhone&) { return d.stick->plugBack(); }, kStands},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Drives drives;
        if (!c.drive(drives)) GTEST_SKIP() << drives.skipReason().toStdString();
        CopiedPhone phone(drives.point);
        ASSERT_EQ(phone.marksOf(phone.p.a), kStands);
        ASSERT_TRUE(c.change(drives, phone)) << drives.skipReason().toStdString();
        const MediaDevice::CopyMarksLook look = phone.p.b.device->CopyMarks_look();
        EXPECT_EQ(look.looked, 2u);
        phone.p.b.device->CopyMarks_drop(look);
        EXPECT_EQ(phone.marksOf(phone.p.a).toStdString(), c.expected.toStdString());
    }
}

// One look over marks on two drives of different kinds, each plugged back: each file is
// looked at by its own drive's kind and name.
TEST(CopyMarks, OneLookOverTwoDrivesTellsEachDriveApart) {
    const QString root = TestEnv::freshFolder(QStringLiteral("copymarkstwodrives")).posixPath();
    TestDrives::Ext4Stick stick(root + QStringLiteral("/stick.img"), root + QStringLiteral("/A"));
    if (!stick.ok()) GTEST_SKIP() << stick.skipReason.toStdString();
    TestDrives::FuseFolder fuse(QStringLiteral(FL_BINARY_DIR "/fuse_folder"), root + QStringLiteral("/below"),
                                root + QStringLiteral("/F"), {QStringLiteral("--renumber")});
    if (!fuse.ok()) GTEST_SKIP() << fuse.skipReason.toStdString();
    CopiedPhone phone(root + QStringLiteral("/A"));
    // Song c placed on the FUSE folder, in the same run as song a on the stick.
    PlacedFile::Drives run;
    const QString onFuse = root + QStringLiteral("/F/c.mp3");
    ASSERT_TRUE(TestEnv::putFile(onFuse, "song bytes"));
    phone.p.a->placedFile.set(PlacedFile::at(phone.fileA, run));
    phone.p.c->placedFile.set(PlacedFile::at(onFuse, run));
    ASSERT_TRUE(stick.plugBack());
    ASSERT_TRUE(fuse.remount());
    const MediaDevice::CopyMarksLook look = phone.p.b.device->CopyMarks_look();
    EXPECT_EQ(look.looked, 2u);
    EXPECT_TRUE(look.gone.empty());
}

// Many songs copied, most of their files gone: every copied set loses exactly the songs
// gone, a set holding fewer songs than went as well as one holding more, and a playlist's
// entries of songs gone lose their marks while the others keep theirs.
TEST(CopyMarks, EveryCopiedSetLosesExactlyTheSongsGoneWhateverItsSize) {
    fixtures::DeviceBuilder b;
    const QString folder = TestEnv::freshFolder(QStringLiteral("copymarkssets")).posixPath();
    std::vector<std::shared_ptr<MediaItem>> songs;
    for (int k = 0; k < 6; ++k) songs.push_back(b.item(QStringLiteral("s%1").arg(k), "x"));
    const auto road = b.playlist("Road", {songs[0], songs[4], songs[5]});
    const auto all = b.category(QStringLiteral("200 categoryPlaylist: All Media"));
    const auto few = b.category(MediaItem::categoryKeyFor(songs[0]->mediaKind));
    ASSERT_NE(all, few);
    for (size_t k = 0; k < songs.size(); ++k) {
        const QString path = folder + QStringLiteral("/%1.mp3").arg(k);
        ASSERT_TRUE(TestEnv::putFile(path, "song bytes"));
        songs[k]->copyStatus = QStringLiteral("copied");
        songs[k]->placedFile.set(PlacedFile::at(path));
        all->copiedItems.insert(songs[k]);
    }
    // The category's set holds two songs: fewer than go.
    few->copiedItems.insert(songs[0]);
    few->copiedItems.insert(songs[5]);
    for (const auto& e : road->entries) {
        e->copyStatus = QStringLiteral("copied");
        road->copiedEntries.insert(e);
    }
    for (int k : {0, 1, 2, 4}) ASSERT_TRUE(QFile::remove(folder + QStringLiteral("/%1.mp3").arg(k)));

    const MediaDevice::CopyMarksLook look = b.device->CopyMarks_look();
    ASSERT_TRUE(look.answered);
    EXPECT_EQ(look.gone.size(), 4u);
    const MediaDevice::CopyMarksDropped dropped = b.device->CopyMarks_drop(look);
    EXPECT_EQ(dropped.items.size(), 4u);
    EXPECT_EQ(dropped.entries.size(), 2u);
    const auto held = [&songs](const GuardedSet<MediaItem>& set) {
        QString out;
        for (size_t k = 0; k < songs.size(); ++k)
            if (set.contains(songs[k].get())) out += QString::number(k);
        return out.toStdString();
    };
    EXPECT_EQ(held(all->copiedItems), "35");
    EXPECT_EQ(held(few->copiedItems), "5");
    QString entries;
    for (const auto& e : road->entries)
        entries += (e->copyStatus.get().isEmpty() ? "-" : "c") +
                   QString::fromLatin1(road->copiedEntries.contains(e.get()) ? "in " : "out ");
    EXPECT_EQ(entries.toStdString(), "-out -out cin ");
}

// ---------------------------------------------------------------- drives that are slow, gone or back

namespace {
// The kernel's question for a file system's UUID, which kernels before 6.9 refuse.
struct FsUuidAnswer {
    __u8 len;
    __u8 uuid[16];
};
constexpr unsigned long kFsUuidQuestion = _IOR(0x15, 0, FsUuidAnswer);
}  // namespace

// A stick of each file system people format plugged back as another block device keeps its
// marks, on a kernel that answers the UUID question and on one that refuses it (Debian 12's
// and Ubuntu 24.04's): xfs gives the device number as its fsid, so only the volume's UUID,
// from the kernel or else from the system's record of the device, names it across the re-plug.
TEST(CopyMarks, AStickOfEachFileSystemPluggedBackKeepsItsMarksOnEveryKernel) {
    struct Case {
        const char* name;
        const char* type;
        bool refused;  // the kernel refuses FS_IOC_GETFSUUID
    };
    const Case cases[] = {
        {"ext4", "ext4", false}, {"ext4, the UUID question refused", "ext4", true},
        {"xfs", "xfs", false},   {"xfs, the UUID question refused", "xfs", true},
        {"btrfs", "btrfs", false}, {"btrfs, the UUID question refused", "btrfs", true},
    };
    SkippedRows skipped;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // On a thread of its own: a refusal stays with the thread that asked for it.
        std::thread([&] {
            if (c.refused && !RefusedIoctl::refuse(kFsUuidQuestion)) {
                skipped.add(QString::fromLatin1(c.name), QStringLiteral("seccomp is refused here"));
                return;
            }
            const QString root = TestEnv::freshFolder(QStringLiteral("copymarkssticks")).posixPath();
            const QString point = root + QStringLiteral("/A");
            TestDrives::Ext4Stick stick(root + QStringLiteral("/stick.img"), point, QString::fromLatin1(c.type));
            if (!stick.ok()) {
                skipped.add(QString::fromLatin1(c.name), stick.skipReason);
                return;
            }
            CopiedPhone phone(point);
            ASSERT_EQ(phone.marksOf(phone.p.a), kStands);
            // Another loop device (btrfs shows a number of its own, not the device's, so there
            // only the loop device differs).
            ASSERT_TRUE(stick.plugBack()) << stick.skipReason.toStdString();
            const MediaDevice::CopyMarksLook look = phone.p.b.device->CopyMarks_look(point);
            EXPECT_TRUE(look.answered);
            EXPECT_EQ(look.looked, 2u);
            EXPECT_TRUE(look.gone.empty());
            phone.p.b.device->CopyMarks_drop(look);
            EXPECT_EQ(phone.marksOf(phone.p.a).toStdString(), kStands.toStdString());
        }).join();
    }
    if (skipped.any()) GTEST_SKIP() << skipped.said();
}

// A file counts gone only when its drive says so while the target folder is there. A folder
// whose stick was pulled (its mount point gone with it or left behind), whose share ended
// leaving its mount point, or whose FUSE daemon died tells nothing of its files, nor does a
// file the drive fails to read: the look is unanswered, says which, and every mark stays. A
// folder that is there and emptied loses its marks, and so does one where another stick now is.
TEST(CopyMarks, AGoneOrDeadDriveIsNotAnEmptiedFolder) {
    using Folder = MediaDevice::CopyMarksLook::Folder;
    struct Drives {
        QString root = TestEnv::freshFolder(QStringLiteral("copymarksgone")).posixPath();
        QString point = root + QStringLiteral("/A");
        QString named;  // the path the folder is known by where not `point` (a link to it)
        std::unique_ptr<TestDrives::Ext4Stick> stick, other;
        std::unique_ptr<TestDrives::FuseFolder> fuse;
    };
    struct Case {
        const char* name;
        std::function<QString(Drives&)> drive;  // what A is on; empty: it is, or why not (a skip)
        std::function<bool(Drives&, CopiedPhone&)> change;
        Folder folder;
        size_t gone;
        const char* unmounted = "";  // the mount point the look names (below the root), DriveGone
    };
    const auto plain = [](Drives& d) { return QDir().mkpath(d.point) ? QString() : QStringLiteral("no folder"); };
    const auto stick = [](Drives& d) {
        d.stick = std::make_unique<TestDrives::Ext4Stick>(d.root + QStringLiteral("/stick.img"), d.point);
        return d.stick->skipReason;
    };
    const auto fuse = [](Drives& d) {
        d.fuse = std::make_unique<TestDrives::FuseFolder>(QStringLiteral(FL_BINARY_DIR "/fuse_folder"),
                                                          d.root + QStringLiteral("/below"), d.point, QStringList{});
        return d.fuse->skipReason;
    };
    // A plain folder with a stick (or the FUSE folder) mounted inside it, at A/inner.
    const auto stickInside = [](Drives& d) {
        d.stick = std::make_unique<TestDrives::Ext4Stick>(d.root + QStringLiteral("/stick.img"),
                                                          d.point + QStringLiteral("/inner"));
        return d.stick->skipReason;
    };
    const auto fuseInside = [](Drives& d) {
        d.fuse = std::make_unique<TestDrives::FuseFolder>(QStringLiteral(FL_BINARY_DIR "/fuse_folder"),
                                                          d.root + QStringLiteral("/below"),
                                                          d.point + QStringLiteral("/inner"), QStringList{});
        return d.fuse->skipReason;
    };
    // The same stick, the folder chosen through a link to it: the file's path goes through the link.
    const auto stickInsideThroughALink = [stickInside](Drives& d) {
        d.named = d.root + QStringLiteral("/A link");
        if (!QFile::link(d.point, d.named)) return QStringLiteral("no link");
        return stickInside(d);
    };
    // Song a placed on the drive inside A, which then goes, its mount point left behind.
    const auto placedInsideThenUnmounted = [](Drives& d, CopiedPhone& c) {
        c.place(*c.p.a, c.folder + QStringLiteral("/inner/a.mp3"));
        return d.stick ? d.stick->unmountLeavingItsPoint() : d.fuse->unmountLeavingItsPoint();
    };
    const Case cases[] = {
        {"a plain folder emptied", plain,
         [](Drives&, CopiedPhone& c) { return QFile::remove(c.fileA) && QFile::remove(c.fileC); }, Folder::Answered,
         2},
        {"a plain folder with a file where a song's folder was", plain,
         [](Drives& d, CopiedPhone& c) {
             const QString sub = d.point + QStringLiteral("/sub");
             const bool made = QDir().mkpath(sub) && TestEnv::putFile(sub + QStringLiteral("/a.mp3"), "song bytes");
             c.p.a->placedFile.set(PlacedFile::at(sub + QStringLiteral("/a.mp3")));
             return made && QDir(sub).removeRecursively() && TestEnv::putFile(sub, "a file");
         },
         Folder::Answered, 1},
        {"a plain folder removed", plain, [](Drives& d, CopiedPhone&) { return QDir(d.point).removeRecursively(); },
         Folder::Missing, 0},
        {"a stick pulled, its mount point removed", stick,
         [](Drives& d, CopiedPhone&) { return d.stick->pullWithItsMountPoint(); }, Folder::Missing, 0},
        {"a stick emptied", stick,
         [](Drives&, CopiedPhone& c) { return QFile::remove(c.fileA) && QFile::remove(c.fileC); }, Folder::Answered,
         2},
        {"a stick unmounted, its mount point left", stick,
         [](Drives& d, CopiedPhone&) { return d.stick->unmountLeavingItsPoint(); }, Folder::DriveGone, 0, "/A"},
        {"a FUSE share unmounted, its mount point left", fuse,
         [](Drives& d, CopiedPhone&) { return d.fuse->unmountLeavingItsPoint(); }, Folder::DriveGone, 0, "/A"},
        // The folder stays; the drive inside it that a copy went into does not.
        {"a stick inside the folder unmounted, its mount point left", stickInside, placedInsideThenUnmounted,
         Folder::DriveGone, 0, "/A/inner"},
        {"a FUSE share inside the folder unmounted, its mount point left", fuseInside, placedInsideThenUnmounted,
         Folder::DriveGone, 0, "/A/inner"},
        {"a stick inside a folder known through a link unmounted, its mount point left", stickInsideThroughALink,
         placedInsideThenUnmounted, Folder::DriveGone, 0, "/A/inner"},
        {"another stick at the stick's mount point", stick,
         [](Drives& d, CopiedPhone&) {
             d.other = std::make_unique<TestDrives::Ext4Stick>(d.root + QStringLiteral("/other.img"),
                                                               d.root + QStringLiteral("/other"));
             return d.other->ok() && d.stick->swapFor(*d.other);
         },
         Folder::Answered, 2},
        {"a FUSE folder whose daemon died", fuse, [](Drives& d, CopiedPhone&) { return d.fuse->killDaemon(); },
         Folder::Silent, 0},
        // The folder answers; one file's look fails (a bad sector), which says nothing of it.
        {"a FUSE folder that fails to read one file", fuse,
         [](Drives& d, CopiedPhone&) { return d.fuse->remount({QStringLiteral("--eio"), QStringLiteral("a.mp3")}); },
         Folder::Silent, 0},
        // The folder answers; a file below it does not.
        {"a share mounted inside the folder, its daemon dead", plain,
         [](Drives& d, CopiedPhone& c) {
             const QString share = d.point + QStringLiteral("/share");
             d.fuse = std::make_unique<TestDrives::FuseFolder>(QStringLiteral(FL_BINARY_DIR "/fuse_folder"),
                                                               d.root + QStringLiteral("/below"), share, QStringList{});
             if (!d.fuse->ok()) return false;
             const QString onShare = share + QStringLiteral("/a.mp3");
             const bool placed = TestEnv::putFile(onShare, "song bytes");
             c.p.a->placedFile.set(PlacedFile::at(onShare));
             return placed && d.fuse->killDaemon();
         },
         Folder::Silent, 0},
    };
    SkippedRows skipped;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Drives drives;
        if (const QString why = c.drive(drives); !why.isEmpty()) {
            skipped.add(QString::fromLatin1(c.name), why);
            continue;
        }
        CopiedPhone phone(drives.named.isEmpty() ? drives.point : drives.named);
        ASSERT_TRUE(c.change(drives, phone));
        const MediaDevice::CopyMarksLook look = phone.p.b.device->CopyMarks_look(drives.point);
        EXPECT_EQ(look.answered, c.folder == Folder::Answered);
        EXPECT_EQ(int(look.folder), int(c.folder));
        EXPECT_EQ(look.gone.size(), c.gone);
        EXPECT_EQ(look.unmounted.toStdString(), *c.unmounted ? (drives.root + c.unmounted).toStdString() : "");
        phone.p.b.device->CopyMarks_drop(look);
        EXPECT_EQ(phone.marksOf(phone.p.a).toStdString(), (c.gone > 0 ? kGone : kStands).toStdString());
        EXPECT_EQ(phone.marksOf(phone.p.c).toStdString(), (c.gone > 1 ? kGone : kStands).toStdString());
    }
    if (skipped.any()) GTEST_SKIP() << skipped.said();
}

// A share far away answers each stat slowly but answers: its look is waited for to the end,
// however long the whole look takes, and finds the one song deleted. Only a drive from which
// no single stat comes back for the quiet time is taken for one that stopped.
TEST(CopyMarks, ASlowDriveThatAnswersEachStatIsWaitedFor) {
    constexpr int kSongs = 600;
    // The daemon is asked twice a stat (the name's look-up, then the attributes): 30 ms a
    // stat, so 256 stats take 7.7 s, over the quiet time of 5 s.
    constexpr int kDelayMs = 15;
    const QString root = TestEnv::freshFolder(QStringLiteral("copymarksslow")).posixPath();
    const QString below = root + QStringLiteral("/below"), point = root + QStringLiteral("/A");
    fixtures::DeviceBuilder b;
    std::vector<std::shared_ptr<MediaItem>> songs;
    {
        // The songs placed while the drive is quick.
        TestDrives::FuseFolder quick(QStringLiteral(FL_BINARY_DIR "/fuse_folder"), below, point, {});
        if (!quick.ok()) GTEST_SKIP() << quick.skipReason.toStdString();
        PlacedFile::Drives run;
        for (int k = 0; k < kSongs; ++k) {
            songs.push_back(b.item(QStringLiteral("s%1").arg(k), "x"));
            const QString path = point + QStringLiteral("/%1.mp3").arg(k);
            ASSERT_TRUE(TestEnv::putFile(path, "song bytes"));
            songs.back()->copyStatus = QStringLiteral("copied");
            songs.back()->placedFile.set(PlacedFile::at(path, run));
        }
    }
    ASSERT_TRUE(QFile::remove(below + QStringLiteral("/7.mp3")));
    TestDrives::FuseFolder slow(QStringLiteral(FL_BINARY_DIR "/fuse_folder"), below, point,
                                {QStringLiteral("--delay"), QString::number(kDelayMs)});
    ASSERT_TRUE(slow.ok()) << slow.skipReason.toStdString();
    const MediaDevice::CopyMarksLook look = b.device->CopyMarks_look(point, std::chrono::seconds(5));
    EXPECT_TRUE(look.answered);
    EXPECT_EQ(int(look.folder), int(MediaDevice::CopyMarksLook::Folder::Answered));
    ASSERT_EQ(look.gone.size(), 1u);
    EXPECT_EQ(look.gone.front().first, songs[7]);
}

// Many marks in many folders, looked at several at a time: the songs found gone come in the
// order of the marks, whatever order the stats answered in.
TEST(CopyMarks, TheSongsGoneComeInTheMarksOrder) {
    const QString folder = TestEnv::freshFolder(QStringLiteral("copymarksorder")).posixPath();
    fixtures::DeviceBuilder b;
    const int fd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    PlacedFile::Drives run;
    std::vector<std::shared_ptr<MediaItem>> songs, expected;
    for (int k = 0; k < 1000; ++k) {
        songs.push_back(b.item(QStringLiteral("s%1").arg(k), "x"));
        const QString name = QStringLiteral("album %1/%2.mp3").arg(k / 25).arg(k);
        ASSERT_TRUE(QDir().mkpath(folder + QStringLiteral("/album %1").arg(k / 25)));
        ASSERT_TRUE(TestEnv::putFile(folder + '/' + name, "song bytes"));
        songs.back()->copyStatus = QStringLiteral("copied");
        songs.back()->placedFile.set(PlacedFile::placed(fd, QFile::encodeName(name), folder + '/' + name, 10, run));
        if (k % 7 == 3) {
            ASSERT_TRUE(QFile::remove(folder + '/' + name));
            expected.push_back(songs.back());
        }
    }
    ::close(fd);
    const MediaDevice::CopyMarksLook look = b.device->CopyMarks_look(folder);
    ASSERT_TRUE(look.answered);
    std::vector<std::shared_ptr<MediaItem>> gone;
    for (const auto& [item, placed] : look.gone) gone.push_back(item);
    EXPECT_TRUE(gone == expected) << gone.size() << " gone, " << expected.size() << " expected";
}

// A drive pulled while a long look runs (a share far away, 300 songs): the stats after the
// pull find nothing at the path, but the folder, looked at again once the stats are done, is
// not there or is only the mount point left: every mark stays.
TEST(CopyMarks, ADrivePulledDuringALongLookKeepsEveryMark) {
    using Folder = MediaDevice::CopyMarksLook::Folder;
    constexpr int kSongs = 300;
    constexpr int kDelayMs = 15;  // twice a stat: 9 s for the 300, one after another
    struct Case {
        const char* name;
        bool pointRemoved;
        Folder folder;
    };
    const Case cases[] = {{"its mount point left", false, Folder::DriveGone}, {"its mount point removed", true, Folder::Missing}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString root = TestEnv::freshFolder(QStringLiteral("copymarkspulled")).posixPath();
        const QString below = root + QStringLiteral("/below"), point = root + QStringLiteral("/A");
        fixtures::DeviceBuilder b;
        TestDrives::FuseFolder share(QStringLiteral(FL_BINARY_DIR "/fuse_folder"), below, point, {});
        if (!share.ok()) GTEST_SKIP() << share.skipReason.toStdString();
        {
            // The songs placed while the drive is quick, through the folder held open.
            const int fd = ::open(QFile::encodeName(point).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            ASSERT_GE(fd, 0);
            PlacedFile::Drives run;
            for (int k = 0; k < kSongs; ++k) {
                auto song = b.item(QStringLiteral("s%1").arg(k), "x");
                const QString name = QStringLiteral("%1.mp3").arg(k);
                ASSERT_TRUE(TestEnv::putFile(point + '/' + name, "song bytes"));
                song->copyStatus = QStringLiteral("copied");
                song->placedFile.set(PlacedFile::placed(fd, QFile::encodeName(name), point + '/' + name, 10, run));
                ASSERT_TRUE(song->placedFile.get());
            }
            ::close(fd);
        }
        ASSERT_TRUE(share.remount({QStringLiteral("--delay"), QString::number(kDelayMs)}));
        MediaDevice::CopyMarksLook look;
        std::thread looker([&] { look = b.device->CopyMarks_look(point, std::chrono::seconds(5)); });
        // Well into the look: its first check of the folder is long past, most stats to come.
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        EXPECT_TRUE(share.detach());
        if (c.pointRemoved) {
            EXPECT_TRUE(QDir().rmdir(point));
        }
        looker.join();
        EXPECT_FALSE(look.answered);
        EXPECT_EQ(int(look.folder), int(c.folder));
        EXPECT_TRUE(look.gone.empty()) << look.gone.size() << " of " << kSongs << " taken for gone";
        EXPECT_TRUE(b.device->CopyMarks_drop(look).empty());
    }
}
