// Where each kind of item lands, how device texts become safe path components, and how
// the folders are made.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <atomic>
#include <functional>
#include <cstddef>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <csignal>
#include <fcntl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "TransferFakes.h"
#include "devices/MediaFileCopy.h"
#include "support/TestEnv.h"
#include "transfer/RunFolderRecord.h"
#include "transfer/TargetFolderTree.h"
#include "transfer/TargetVolume.h"

using namespace transferfakes;

namespace {

struct PathRow {
    qint32 kind;
    QString artist, album, name;
    quint32 compilation, season, episode;
    QString folder;  // below the base
    QString file;
};

// A song by Abba on Gold.
void makeSOS(MediaItem& i) {
    i.mediaKind = 1;
    i.artist = "Abba";
    i.album = "Gold";
    i.name = "SOS";
    i.fileExtension = "mp3";
}

TEST(TargetFolderTree, FolderAndFileByKind) {
    const std::vector<PathRow> rows = {
        {1, "Abba", "Gold", "SOS", 0, 0, 0, "Music:Abba:Gold:", "SOS.mp3"},
        {256, "Abba", "Gold", "SOS", 0, 0, 0, "Music:Abba:Gold:", "SOS.mp3"},
        {173531, "Abba", "Gold", "SOS", 0, 0, 0, "Music:Abba:Gold:", "SOS.mp3"},
        {32, "Abba", "Gold", "SOS", 1, 0, 0, "Music:Compilations:Gold:", "SOS.mp3"},
        {33, "Abba", "Gold", "SOS", 2, 0, 0, "Music:Abba:Gold:", "SOS.mp3"},
        {2, "Abba", "Gold", "The Film", 1, 0, 0, "Movies:The Film:", "The Film.mp3"},
        {4, "A", "", "Ep", 0, 0, 0, "Podcasts:Unknown Album:", "Ep.mp3"},
        {8228, "A", "Show", "Ep", 0, 0, 0, "Podcasts:Show:", "Ep.mp3"},
        {8, "Reader", "Book", "Ch", 0, 0, 0, "Audiobooks:Reader:", "Ch.mp3"},
        {64, "X: Y", "Al", "Pilot", 0, 3, 7, "TV Shows:X; Y:Season 3:7:", "Pilot.mp3"},
        {64, "X", "Al", "Pilot", 0, 0, 0, "TV Shows:X:Season 0:0:", "Pilot.mp3"},
        {2097152, "A", " ", "L", 0, 0, 0, "iTunes U:Unknown Album:", "L.mp3"},
        {2105346, "A", "Course", "L", 0, 0, 0, "iTunes U:Course:", "L.mp3"},
        {1048576, "A", "B", "Memo", 0, 0, 0, "Voice Memos:", "Memo.mp3"},
        {0, "A", "", "N", 0, 0, 0, "Unknown Category:Unknown Album:", "N.mp3"},
        {3, "A", "B", "N", 0, 0, 0, "Unknown Category:B:", "N.mp3"},
        {1, "   ", "Gold", "SOS", 0, 0, 0, "Music:Unknown Artist:Gold:", "SOS.mp3"},
        {1, " Abba", "Gold", "SOS", 0, 0, 0, "Music: Abba:Gold:", "SOS.mp3"},
        {1, "AC/DC: Live", "a:b", "x:y", 0, 0, 0, "Music:AC_DC; Live:a;b:", "x;y.mp3"},
        {1, "Abba", "Gold", "", 0, 0, 0, "Music:Abba:Gold:", "_.mp3"},
        {2, "A", "B", "", 0, 0, 0, "Movies:_:", "_.mp3"},
    };
    for (const PathRow& r : rows) {
        MediaItem i;
        i.mediaKind = r.kind;
        i.artist = r.artist;
        i.album = r.album;
        i.name = r.name;
        i.compilation = r.compilation;
        i.seasonNumber = r.season;
        i.episodeNumber = r.episode;
        i.fileExtension = "mp3";
        EXPECT_EQ(TargetFolderTree::relativeFolder(i), r.folder) << r.kind << " " << r.name.toStdString();
        EXPECT_EQ(TargetFolderTree::fileName(i), r.file) << r.kind << " " << r.name.toStdString();
    }
}

TEST(TargetFolderTree, SafeComponentNeverLeavesHidesOrOutgrows) {
    struct Row {
        QString in, out;
    };
    const std::vector<Row> rows = {
        {"a/b", "a_b"},   {"..", "_.."},  {".", "_."},     {"", "_"},         {".x", "_.x"},
        {QString("a") + QChar(0) + "b", "a_b"}, {"tab\there\x01", "tab\there\x01"}, {"a:b", "a;b"},
        {"../..", "_.._.."},
    };
    for (const Row& r : rows) EXPECT_EQ(TargetFolderTree::safeComponent(r.in), r.out) << r.in.toStdString();

    // At the byte limit, and with a lone surrogate (no whole code point): kept, cut or mended
    // alike whether the name needed no other change or did.
    const QChar note(0x266B);  // three UTF-8 bytes
    const QString lone = QStringLiteral("a") + QChar(0xD800) + QStringLiteral("b");
    struct Limit {
        QString in;
        int maxBytes;
        QString out;
    };
    for (const Limit& r : {Limit{QString(85, note), 255, QString(85, note)}, Limit{QString(86, note), 255, QString(85, note)},
                           Limit{"abcd", 3, "abc"}, Limit{"abc", 9, "abc"}, Limit{"ab:c", 3, "ab;"},
                           Limit{lone, 255, QString::fromUtf8(lone.toUtf8())}}) {
        EXPECT_EQ(TargetFolderTree::safeComponent(r.in, r.maxBytes), r.out) << r.in.toStdString();
        EXPECT_EQ(TargetFolderTree::safeComponent(r.in, r.maxBytes, NamePolicy{true}), r.out) << r.in.toStdString();
    }

    // 300 bytes of 2-byte and of 4-byte letters: cut at a letter boundary within 255 bytes.
    for (const QString& letter : {QString::fromUtf8("é"), QString::fromUtf8("\xF0\x9F\x8E\xB5")}) {
        QString longText;
        while (longText.toUtf8().size() < 300) longText += letter;
        const QString cut = TargetFolderTree::safeComponent(longText);
        const QByteArray bytes = cut.toUtf8();
        EXPECT_LE(bytes.size(), 255);
        EXPECT_GT(bytes.size(), 255 - 4);
        EXPECT_TRUE(longText.startsWith(cut));
        EXPECT_EQ(QString::fromUtf8(bytes), cut);  // whole code points only

        // The file name leaves room for the date stamp of a unique name.
        MediaItem i;
        i.name = longText;
        i.fileExtension = "mp3";
        const QString stamped = TargetFolderTree::fileName(i).replace(".mp3", " 2014.05.06 10_11_12.mp3");
        EXPECT_LE(stamped.toUtf8().size(), 255);
    }
}

TEST(TargetFolderTree, NamesOnATargetThatRefusesSomeCharacters) {
    const NamePolicy fat{true};
    struct Row {
        QString in, asIs, fat;
    };
    const std::vector<Row> rows = {
        {"Where Is My Mind?", "Where Is My Mind?", "Where Is My Mind_"},
        {"\"Quoted\" <a|b> *\\", "\"Quoted\" <a|b> *\\", "_Quoted_ _a_b_ __"},
        {"a:b", "a;b", "a;b"},
        {"tab\there\x01\x1f\x7f", "tab\there\x01\x1f\x7f", "tab_here___"},
        {"Rub\x7fout", "Rub\x7fout", "Rub_out"},
        {"Dots...", "Dots...", "Dots"},
        {"Blanks  ", "Blanks  ", "Blanks"},
        {"Mixed . . ", "Mixed . . ", "Mixed"},
        {"...", "_...", "_"},
        {"?", "?", "_"},
        {"  ", "  ", "_"},
        {"Plain Name", "Plain Name", "Plain Name"},
        {QString::fromUtf8("Ünïcödé ♫"), QString::fromUtf8("Ünïcödé ♫"), QString::fromUtf8("Ünïcödé ♫")},
    };
    for (const Row& r : rows) {
        EXPECT_EQ(TargetFolderTree::safeComponent(r.in), r.asIs) << r.in.toStdString();
        EXPECT_EQ(TargetFolderTree::safeComponent(r.in, 255, fat), r.fat) << r.in.toStdString();
    }

    // A cut that ends on a blank drops it too; the 255-byte cut holds.
    const QString cutOnBlank = QString(254, 'x') + QStringLiteral(" y");
    EXPECT_EQ(TargetFolderTree::safeComponent(cutOnBlank, 255, fat), QString(254, 'x'));
    EXPECT_EQ(TargetFolderTree::safeComponent(QString(300, '?'), 255, fat), QString(255, '_'));

    // Folders and the file name alike; an empty extension leaves no trailing dot.
    MediaItem i;
    i.mediaKind = 2;
    i.artist = "A";
    i.name = "Alien: Resurrection?. ";
    i.fileExtension = "m4v";
    EXPECT_EQ(TargetFolderTree::relativeFolder(i, fat), "Movies:Alien; Resurrection_:");
    EXPECT_EQ(TargetFolderTree::fileName(i, fat), "Alien; Resurrection_.m4v");
    EXPECT_EQ(TargetFolderTree::fileName(i), "Alien; Resurrection?. .m4v");
    i.fileExtension = "";
    EXPECT_EQ(TargetFolderTree::fileName(i, fat), "Alien; Resurrection_");
    EXPECT_EQ(TargetFolderTree::fileName(i), "Alien; Resurrection?. .");
}

// A drive taking no names beyond ASCII (FAT32 through FUSE) gets one ASCII spelling of each
// name; Windows' device names get "_" on every drive, and nowhere else.
TEST(TargetFolderTree, NamesBeyondASCIIAndWindowsDeviceNamesOnTheDrivesThatNeedIt) {
    const NamePolicy fuseFat{true, true, true}, windows{true, false, true};
    struct Row {
        QString in, ascii, windows;  // as is on a target that takes every name
    };
    const std::vector<Row> rows = {
        {"Plain Name", "Plain Name", "Plain Name"},
        {"Café Crème", "Cafe Creme", "Café Crème"},
        {QString::fromUtf8("A\xCC\x88hnlich"), "Ahnlich", QString::fromUtf8("A\xCC\x88hnlich")},  // a combining mark
        {"Beyoncé – Déjà Vu", "Beyonce _ Deja Vu", "Beyoncé – Déjà Vu"},
        {"東京 🎵", "__ _", "東京 🎵"},
        {"Øresund ß", "_resund _", "Øresund ß"},
        {"ﬁnal ½", "final 1_2", "ﬁnal ½"},
        {"Ｆｕｌｌ：Ｗｉｄｔｈ／？", "Full_Width__", "Ｆｕｌｌ：Ｗｉｄｔｈ／？"},  // decomposed to ":", "/" and "?"
        {"．hidden", "_.hidden", "．hidden"},  // decomposed to a leading dot
        {QString::fromUtf8("\xCC\x81"), "_", QString::fromUtf8("\xCC\x81")},  // nothing but a mark
        {"CON", "CON_", "CON_"},
        {"con", "con_", "con_"},
        {"Nul.live", "Nul_.live", "Nul_.live"},
        {"AUX .x", "AUX_ .x", "AUX_ .x"},
        {"PRN. ", "PRN_", "PRN_"},
        {"COM1", "COM1_", "COM1_"},
        {"lpt9", "lpt9_", "lpt9_"},
        {"ＣＯＮ", "CON_", "ＣＯＮ"},
        {"COM0", "COM0", "COM0"},
        {"LPT", "LPT", "LPT"},
        {"CONX", "CONX", "CONX"},
        {"Console", "Console", "Console"},
        {"NUL x", "NUL x", "NUL x"},
        {"A.CON", "A.CON", "A.CON"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.in.toStdString());
        EXPECT_EQ(TargetFolderTree::safeComponent(r.in), TargetFolderTree::ReplaceColons(r.in));
        EXPECT_EQ(TargetFolderTree::safeComponent(r.in, 255, fuseFat), r.ascii);
        EXPECT_EQ(TargetFolderTree::safeComponent(r.in, 255, windows), r.windows);
    }
    // Spelled before the cut: a name of 300 letters fills 255 bytes.
    EXPECT_EQ(TargetFolderTree::safeComponent(QString(300, QChar(0x00E9)), 255, fuseFat), QString(255, 'e'));

    // Folders, the file name and its extension alike.
    MediaItem i;
    i.mediaKind = 1;
    i.artist = "NUL";
    i.album = "Ünïcödé";
    i.name = "CON";
    i.fileExtension = "m4a";
    EXPECT_EQ(TargetFolderTree::relativeFolder(i, fuseFat), "Music:NUL_:Unicode:");
    EXPECT_EQ(TargetFolderTree::fileName(i, fuseFat), "CON_.m4a");
    EXPECT_EQ(TargetFolderTree::relativeFolder(i), "Music:NUL:Ünïcödé:");
    EXPECT_EQ(TargetFolderTree::fileName(i), "CON.m4a");
    i.name = "Süß";
    i.fileExtension = "mp³";
    EXPECT_EQ(TargetFolderTree::fileName(i, fuseFat), "Su_.mp3");
}

TEST(TargetFolderTree, TheProbeLeavesNamesAsTheyAreWhereTheTargetTakesThem) {
    // This test's folder is on an ordinary Linux file system; nothing of the probe stays.
    const QString base = TestEnv::freshFolder("probe").posixPath();
    for (const QString& folder : {base, base + "/not yet/made"}) {
        const NamePolicy policy = TargetVolume::probeNames(folder);
        EXPECT_FALSE(policy.sanitize);
        EXPECT_FALSE(policy.asciiOnly);
        EXPECT_FALSE(policy.deviceNames);
    }
    EXPECT_TRUE(QDir(base).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot).isEmpty());
    EXPECT_EQ(TargetVolume::fileSizeLimit(base), 0u);
}

TEST(TargetFolderTree, MakesMissingFoldersAgainAndReportsWhatCannotBeMade) {
    Rig rig;
    TargetFolderTree tree;
    MediaItem i;
    makeSOS(i);
    const FolderItem base = rig.base.child("deep").child("base");  // missing levels of the base too
    const QString basePath = base.absolutePath() + ":";
    const QString target = tree.BuildTargetPath(i, basePath);
    EXPECT_EQ(target, basePath + "Music:Abba:Gold:SOS.mp3");
    EXPECT_TRUE(QFileInfo(base.posixPath() + "/Music/Abba/Gold").isDir());

    // A folder below the base deleted since: made again.
    ASSERT_TRUE(QDir(base.posixPath() + "/Music").removeRecursively());
    EXPECT_EQ(tree.BuildTargetPath(i, basePath), target);
    EXPECT_TRUE(QFileInfo(base.posixPath() + "/Music/Abba/Gold").isDir());
    // Deleted again, and the next item goes to another folder below the held one.
    ASSERT_TRUE(QDir(base.posixPath() + "/Music").removeRecursively());
    i.artist = "Bee Gees";
    EXPECT_EQ(tree.BuildTargetPath(i, basePath), basePath + "Music:Bee Gees:Gold:SOS.mp3");
    EXPECT_TRUE(QFileInfo(base.posixPath() + "/Music/Bee Gees/Gold").isDir());
    i.artist = "Abba";
    EXPECT_EQ(tree.BuildTargetPath(i, basePath), target);

    // Names differing only in case are two folders here.
    i.artist = "abba";
    EXPECT_EQ(tree.BuildTargetPath(i, basePath), basePath + "Music:abba:Gold:SOS.mp3");
    EXPECT_TRUE(QFileInfo(base.posixPath() + "/Music/abba/Gold").isDir());

    // A file where a folder must go.
    QFile blocker(base.posixPath() + "/Music/Blocked");
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    i.artist = "Blocked";
    EXPECT_EQ(tree.BuildTargetPath(i, basePath).toStdString(),
              ("Error; cannot make folder " + FolderItem(base.posixPath() + "/Music/Blocked").absolutePath() +
               ": Not a directory")
                  .toStdString());
    i.artist = "Abba";
    i.album = "Blocked";
    QFile blocker2(base.posixPath() + "/Music/Abba/Blocked");
    ASSERT_TRUE(blocker2.open(QIODevice::WriteOnly));
    blocker2.close();
    EXPECT_EQ(tree.BuildTargetPath(i, basePath).toStdString(),
              ("Error; cannot make folder " + FolderItem(base.posixPath() + "/Music/Abba/Blocked").absolutePath() +
               ": Not a directory")
                  .toStdString());
}

// A run does not look at a folder again once it has made it: the copy finds one changed
// since and makes it again, or fails the item as placing it would.
TEST(TargetFolderTree, AFolderChangedDuringARunIsMadeAgainOrFailsTheItem) {
    struct Row {
        const char* label;
        std::function<void(const QString& base, const QString& outside)> change;
        const char* status;  // the second item's; "copied" when it lands in its folder
    } rows[] = {
        {"the tree deleted", [](const QString& b, const QString&) { ASSERT_TRUE(QDir(b + "/Music").removeRecursively()); },
         "copied"},
        {"the album deleted",
         [](const QString& b, const QString&) { ASSERT_TRUE(QDir(b + "/Music/Artist/Album").removeRecursively()); }, "copied"},
        {"a file for the album",
         [](const QString& b, const QString&) {
             ASSERT_TRUE(QDir(b + "/Music/Artist/Album").removeRecursively());
             QFile f(b + "/Music/Artist/Album");
             ASSERT_TRUE(f.open(QIODevice::WriteOnly));
         },
         "Error; cannot make folder "},
        {"a link for the artist",
         [](const QString& b, const QString& outside) {
             ASSERT_TRUE(QDir(b + "/Music/Artist").removeRecursively());
             ASSERT_EQ(::symlink(QFile::encodeName(outside).constData(), QFile::encodeName(b + "/Music/Artist").constData()),
                       0);
         },
         "Error; outside the target folder: "},
        {"the base deleted", [](const QString& b, const QString&) { ASSERT_TRUE(QDir(b).removeRecursively()); },
         "Error; The target folder is gone: "},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.label);
        Rig rig;
        const QString base = rig.base.posixPath();
        const QString outside = TestEnv::freshFolder("outside").posixPath();
        auto first = rig.item("First");
        auto second = rig.item("Second");
        ASSERT_EQ(rig.queue->MediaItem_copy(first), "copied");
        r.change(base, outside);
        const QString result = rig.queue->MediaItem_copy(second);
        EXPECT_TRUE(second->transferStatus.get().startsWith(r.status)) << second->transferStatus.get().toStdString();
        EXPECT_EQ(result, QString(r.status) == "copied" ? "copied" : "error");
        EXPECT_EQ(QFileInfo::exists(base + "/Music/Artist/Album/Second.mp3"), QString(r.status) == "copied");
        EXPECT_TRUE(QDir(outside).isEmpty());
        if (QString(r.status).contains("gone")) {
            EXPECT_FALSE(QFileInfo::exists(base));
        }
        // Nothing of ours is left half written.
        if (QFileInfo(base + "/Music/Artist/Album").isDir()) {
            EXPECT_TRUE(QDir(base + "/Music/Artist/Album").entryList({".ferrylark-*"}, QDir::Hidden | QDir::Files).isEmpty());
        }
    }
}

// Where the kernel or a filter refuses openat2, folders are opened level by level, still
// without following a link: a copy lands in its folder and a link on the way fails the item.
TEST(TargetFolderTree, WithoutOpenat2FoldersAreOpenedLevelByLevel) {
    QFile status("/proc/self/status");
    if (!status.open(QIODevice::ReadOnly) || !status.readAll().contains("Seccomp:"))
        GTEST_SKIP() << "this kernel has no system call filters";
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const auto run = [] {
        // This child only: openat2 answers ENOSYS, as on a kernel without it.
        sock_filter code[] = {
            BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
            BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_openat2, 0, 1),
            BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | ENOSYS),
            BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        };
        sock_fprog prog{static_cast<unsigned short>(sizeof code / sizeof code[0]), code};
        if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 || ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &prog) != 0)
            std::_Exit(3);
        Rig rig;
        const QString base = rig.base.posixPath();
        const QString outside = TestEnv::freshFolder("outside").posixPath();
        auto first = rig.item("First");
        auto second = rig.item("Second");
        if (rig.queue->MediaItem_copy(first) != "copied" || !QFileInfo::exists(base + "/Music/Artist/Album/First.mp3"))
            std::_Exit(1);
        // The folder the run knows becomes a link to the outside.
        QDir(outside).mkpath("Album");
        if (!QDir(base + "/Music/Artist").removeRecursively() ||
            ::symlink(QFile::encodeName(outside).constData(), QFile::encodeName(base + "/Music/Artist").constData()) != 0)
            std::_Exit(3);
        if (rig.queue->MediaItem_copy(second) != "error" ||
            !second->transferStatus.get().startsWith("Error; outside the target folder: ") ||
            !QDir(outside + "/Album").isEmpty())
            std::_Exit(2);
        std::_Exit(0);
    };
    EXPECT_EXIT(run(), ::testing::ExitedWithCode(0), "");
}

TEST(TargetFolderTree, ALinkedLevelLeadingOutIsRefusedAndNothingIsWritten) {
    Rig rig;
    const FolderItem outside = TestEnv::freshFolder("outside");
    ASSERT_EQ(::symlink(QFile::encodeName(outside.posixPath()).constData(),
                        QFile::encodeName(rig.base.posixPath() + "/Music").constData()),
              0);
    auto song = rig.item("Song");
    EXPECT_EQ(rig.queue->MediaItem_copy(song), "error");
    EXPECT_TRUE(song->transferStatus.get().startsWith("Error; outside the target folder: "));
    EXPECT_EQ(rig.device->copies.load(), 0);
    EXPECT_TRUE(QDir(outside.posixPath() + "/Artist/Album").entryList(QDir::Files).isEmpty());
}

// The base opened for a run is held: deleted or replaced since, every item fails with one
// message and nothing is made again; an unusable base is named with the reason.
TEST(TargetFolderTree, AGoneBaseIsNeverMadeAgain) {
    MediaItem i;
    makeSOS(i);
    struct Row {
        const char* label;
        std::function<void(const QString& base)> change;
    } rows[] = {
        {"deleted", [](const QString& b) { ASSERT_TRUE(QDir(b).removeRecursively()); }},
        {"replaced",
         [](const QString& b) {
             ASSERT_TRUE(QDir(b).removeRecursively());
             ASSERT_TRUE(QDir().mkpath(b));
         }},
        {"a link", [](const QString& b) {
             ASSERT_TRUE(QDir(b).removeRecursively());
             ASSERT_EQ(::symlink(QFile::encodeName(TestEnv::freshFolder("elsewhere").posixPath()).constData(),
                                 QFile::encodeName(b).constData()),
                       0);
         }}};
    for (const Row& r : rows) {
        SCOPED_TRACE(r.label);
        const QString base = TestEnv::freshFolder("held").posixPath();
        const QString basePath = FolderItem(base).absolutePath();
        TargetFolderTree tree;
        ASSERT_EQ(tree.openBase(basePath), "");
        EXPECT_FALSE(tree.place(i, basePath).error.startsWith("Error"));
        r.change(base);
        const TargetFolderTree::Place first = tree.place(i, basePath);
        EXPECT_EQ(first.error.toStdString(), ("Error; The target folder is gone: " + basePath).toStdString());
        EXPECT_EQ(first.toUser.toStdString(), ("The target folder is gone: " + basePath).toStdString());
        const TargetFolderTree::Place second = tree.place(i, basePath);
        EXPECT_EQ(second.error, first.error);
        EXPECT_TRUE(second.toUser.isEmpty());  // one red line for the run
        EXPECT_FALSE(QFileInfo::exists(base + "/Music"));
    }

    const QString file = TestEnv::freshFolder("plain").posixPath() + "/a file";
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.close();
    TargetFolderTree tree;
    EXPECT_EQ(tree.openBase(FolderItem(file).absolutePath()).toStdString(),
              ("Cannot write to the target folder " + FolderItem(file).absolutePath() + ": Not a directory").toStdString());
}

// Whatever links stand in the tree, nothing is made or written outside the base: a level
// that is a link or no folder fails the item.
TEST(TargetFolderTree, LinksAndFilesInTheTreeFailTheItemAndMakeNothingOutside) {
    struct Row {
        const char* label;
        const char* link;  // below the base: a link to the outside folder
        const char* file;  // below the base: a plain file
        const char* status;
    } rows[] = {
        {"Music is a link", "Music", nullptr, "Error; outside the target folder: "},
        {"the artist is a link", "Music/Artist", nullptr, "Error; outside the target folder: "},
        {"the album is a link", "Music/Artist/Album", nullptr, "Error; outside the target folder: "},
        {"a file where the album goes", nullptr, "Music/Artist/Album", "Error; cannot make folder "},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.label);
        Rig rig;
        const FolderItem outside = TestEnv::freshFolder("outside");
        const QString base = rig.base.posixPath();
        const QString at = base + '/' + (r.link ? r.link : r.file);
        ASSERT_TRUE(QDir().mkpath(QFileInfo(at).path()));
        if (r.link) {
            ASSERT_EQ(::symlink(QFile::encodeName(outside.posixPath()).constData(), QFile::encodeName(at).constData()), 0);
        } else {
            QFile f(at);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        }
        auto song = rig.item("Song");
        EXPECT_EQ(rig.queue->MediaItem_copy(song), "error");
        EXPECT_TRUE(song->transferStatus.get().startsWith(r.status)) << song->transferStatus.get().toStdString();
        EXPECT_TRUE(QDir(outside.posixPath()).isEmpty());
    }
}

// A racer swapping a folder of the tree for a link to the outside while a run copies:
// items fail or land inside, never outside.
TEST(TargetFolderTree, AFolderSwappedForALinkDuringARunGetsNothingOutside) {
    Rig rig;
    const QString outside = TestEnv::freshFolder("outside").posixPath();
    const QString music = rig.base.posixPath() + "/Music";
    std::vector<std::shared_ptr<MediaItem>> items;
    for (int n = 0; n < 300; ++n)
        items.push_back(rig.item(QStringLiteral("Song %1").arg(n), 1, 2000, QStringLiteral("Artist %1").arg(n % 7)));
    std::atomic<bool> stop{false};
    std::atomic<int> swaps{0};
    std::thread racer([&] {
        const QByteArray m = QFile::encodeName(music), aside = QFile::encodeName(music + ".aside"),
                         out = QFile::encodeName(outside);
        while (!stop.load()) {
            if (::rename(m.constData(), aside.constData()) == 0) {
                ::symlink(out.constData(), m.constData());
                std::this_thread::yield();
                ::unlink(m.constData());
                ::rename(aside.constData(), m.constData());
                ++swaps;
            }
            std::this_thread::yield();
        }
    });
    int copied = 0;
    for (const auto& i : items) copied += rig.queue->MediaItem_copy(i) == "copied";
    stop = true;
    racer.join();
    EXPECT_GT(swaps.load(), 0);
    EXPECT_GT(copied, 0);
    EXPECT_TRUE(QDir(outside).isEmpty()) << QDir(outside).entryList().join(", ").toStdString();
}

}  // namespace

// A run into the base in a process of its own: it places a song by `artist`, writes a
// temporary there as a copy does and waits, until the test kills it.
struct OtherRun {
    pid_t pid = -1;
    QString temp;  // the temporary's path
    OtherRun(const QString& basePath, const QString& artist) {
        int ready[2];
        if (::pipe(ready) != 0) return;
        pid = ::fork();
        if (pid == 0) {
            ::close(ready[0]);
            TargetFolderTree tree;
            MediaItem i;
            makeSOS(i);
            i.artist = artist;
            const TargetFolderTree::Place p = tree.place(i, basePath);
            const QByteArray name = p.folderRelative + MediaFileCopy::temporaryName();
            const int fd = ::openat(p.folderFd, name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
            const QByteArray told = fd >= 0 && MediaFileCopy::holdOwnFile(p.folderFd, name.constData(), fd) == 0 ? name : QByteArray("-");
            (void)!::write(ready[1], told.constData(), size_t(told.size()));
            ::close(ready[1]);
            for (;;) ::pause();
        }
        ::close(ready[1]);
        char buf[4096];
        const ssize_t n = ::read(ready[0], buf, sizeof buf);
        ::close(ready[0]);
        if (n > 1) temp = QString::fromUtf8(buf, int(n));
    }
    void kill() {
        if (pid > 0 && ::kill(pid, SIGKILL) == 0) ::waitpid(pid, nullptr, 0);
        pid = -1;
    }
    ~OtherRun() { kill(); }
};

QStringList records(const QString& base) {
    return QDir(base).entryList({QString::fromLatin1(RunFolderRecord::Prefix) + "*"}, QDir::Files | QDir::Hidden);
}

// What a killed run left goes with the next run into the base, wherever it was written:
// each run records the folders it writes into, and the next run sweeps those of the runs
// that no longer hold their record. A running run's record and temporaries stay, and a
// record naming folders outside the base leads nowhere.
TEST(TargetFolderTree, TheNextRunSweepsTheFoldersAKilledRunRecorded) {
    const QString base = TestEnv::freshFolder("runs").posixPath();
    const QString outside = TestEnv::freshFolder("outside").posixPath();
    const QString basePath = FolderItem(base).absolutePath() + ":";
    OtherRun killed(basePath, "Abba"), running(basePath, "Bee Gees");
    ASSERT_FALSE(killed.temp.isEmpty());
    ASSERT_FALSE(running.temp.isEmpty());
    killed.kill();
    // A record planted in the base, naming folders outside it, and a temporary there.
    const QString up = QDir(base).relativeFilePath(outside);
    QFile planted(base + "/" + RunFolderRecord::Prefix + "planted");
    ASSERT_TRUE(planted.open(QIODevice::WriteOnly));
    planted.write((up + "/\n/" + outside.mid(1) + "/\n" + "Music/../" + up + "/\n" + outside + "/\n").toUtf8());
    planted.close();
    QFile outsideTemp(outside + "/.ferrylark-1-1.part");
    ASSERT_TRUE(outsideTemp.open(QIODevice::WriteOnly));
    outsideTemp.close();
    ASSERT_EQ(records(base).size(), 3);

    // The next run copies another artist: other folders.
    TargetFolderTree tree;
    MediaItem i;
    makeSOS(i);
    i.artist = "Carpenters";
    ASSERT_EQ(tree.place(i, basePath).error, "");
    EXPECT_FALSE(QFileInfo::exists(base + "/" + killed.temp));
    EXPECT_TRUE(QFileInfo::exists(base + "/" + running.temp));
    EXPECT_TRUE(outsideTemp.exists());
    EXPECT_EQ(records(base).size(), 2);  // the running run's and this run's
    tree.closeBase();
    EXPECT_EQ(records(base).size(), 1);

    // Once the other run has ended, the next run takes what it left too, and ends clean.
    running.kill();
    ASSERT_EQ(tree.place(i, basePath).error, "");
    EXPECT_FALSE(QFileInfo::exists(base + "/" + running.temp));
    tree.closeBase();
    EXPECT_EQ(QDir(base).entryList(QDir::Files | QDir::Hidden | QDir::System), QStringList());
}

// A drive that fails a copy's sync and then turns read-only is one drive that failed: its
// red line is told once a run, with its first error, while each item keeps its own error.
TEST(TargetFolderTree, ADriveThatFailsTwiceInARunIsToldOnce) {
    TargetFolderTree tree;
    const QString base = TestEnv::freshFolder("not-kept").posixPath();
    const int fd = ::open(QFile::encodeName(base).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    const TargetFolderTree::NotKept first = tree.notKept(fd, base, EIO);
    const TargetFolderTree::NotKept then = tree.notKept(fd, base, EROFS);
    ::close(fd);
    EXPECT_TRUE(first.toUser.startsWith(QStringLiteral("The drive "))) << qPrintable(first.toUser);
    EXPECT_TRUE(first.toUser.endsWith(QStringLiteral(" could not keep the copies: Input/output error")))
        << qPrintable(first.toUser);
    EXPECT_TRUE(then.toUser.isEmpty()) << qPrintable(then.toUser);
    EXPECT_TRUE(then.error.endsWith(QStringLiteral(" could not keep the copies: Read-only file system")))
        << qPrintable(then.error);
}
