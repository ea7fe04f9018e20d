// The copy marks of a device kept per transfer target: put aside when the target changes,
// back when it is chosen again, each device its own, gone at a new read.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <cstdio>
#include <functional>
#include <sys/stat.h>

#include "devices/MediaDevice.h"
#include "fixtures/ModelBuilder.h"
#include "model/PlacedFile.h"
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
    void place(MediaItem& item, const QString& path) const {
        EXPECT_TRUE(TestEnv::putFile(path, "song bytes"));
        item.copyStatus = QStringLiteral("copied");
        item.transferStatus = QStringLiteral("copied");
        item.placedFile.set(PlacedFile::at(path));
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

// Song `a`'s file as a drive that renumbers its files would show it later: another inode
// number, and its modification time moved by `shiftNs`.
void renumbered(CopiedPhone& c, qint64 shiftNs) {
    auto file = std::make_shared<PlacedFile>(*c.p.a->placedFile.get());
    file->inodeKept = false;
    file->inode += 1;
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
         [](CopiedPhone& c) { return renumbered(c, 0), true; }, {}, kStands},
        {"on a drive that renumbers its files, another file of its name and size",
         [](CopiedPhone& c) { return renumbered(c, -1), true; }, {}, kGone},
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
