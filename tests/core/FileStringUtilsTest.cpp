/*
 * Tests the helpers for names, listings, write checks, deletion, text cuts and text heights,
 * partly with tables of inputs and answers and partly on real files below a test root. The small
 * functions at the top build and read folder trees, and each file fixture starts from a fresh
 * folder of its own. The clock and the text measurer are settings shared by the whole process, so
 * tests that install one take it out again with nullptr. The deletion tests also redirect TMPDIR,
 * and they read refusals back from the log through LogSince.
 */
#include "core/FileStringUtils.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <atomic>
#include <memory>

#include "core/App.h"
#include "core/AppConstants.h"
#include "core/Exceptions.h"
#include "core/MessageViews.h"
#include "core/SpecialFolders.h"
#include "support/TestEnv.h"
#include "support/SkippedRows.h"

namespace fsu = FileStringUtils;

namespace {

// What the log file got since construction.
class LogSince {
public:
    // The size is taken from file_, so file_ has to be declared before start_. A log that does not
    // exist yet has size 0, and text() then reads it from the beginning.
    LogSince() : file_(TestEnv::constants().logFile.posixPath()), start_(QFileInfo(file_).size()) {}
    QString text() const {
        // Opened afresh on each call, so the answer covers everything written up to that moment. A
        // missing file reads as no text.
        QFile f(file_);
        if (!f.open(QIODevice::ReadOnly)) return {};
        f.seek(start_);
        return QString::fromUtf8(f.readAll());
    }

private:
    QString file_;
    qint64 start_;
};

// Turns full paths into paths relative to `base`, keeping the order: below /t/tree, the item
// /t/tree/sub1/x.txt becomes sub1/x.txt. The prefix is cut by length without a comparison, so the
// items must all lie below `base`.
QStringList names(const QList<FolderItem>& items, const FolderItem& base) {
    QStringList out;
    const QString prefix = base.posixPath() + '/';
    for (const FolderItem& i : items) out << i.posixPath().mid(prefix.size());
    return out;
}

// mkpath makes missing parents too, so sub1/deep also gives sub1. A failed ASSERT leaves only this
// helper, and the calling test goes on.
void mkdirs(const FolderItem& base, const QStringList& rel) {
    for (const QString& r : rel) ASSERT_TRUE(QDir().mkpath(base.posixPath() + '/' + r));
}

// The parent folders must exist already, so mkdirs comes first. An existing file is truncated and
// gets the new content.
void touch(const FolderItem& base, const QStringList& rel, const QByteArray& content = "x") {
    for (const QString& r : rel) {
        QFile f(base.posixPath() + '/' + r);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(content);
    }
}

QByteArray readAll(const QString& path) {
    QFile f(path);
    // The marker keeps a file that cannot be opened apart from one that is empty.
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

}  // namespace

// ---------------------------------------------------------------- dates and names

TEST(FileStringUtilsText, DateTimeTextPadsEveryFieldButTheYear) {
    // The year 999 shows the exception: it stays at three digits while the other fields are filled
    // up to two.
    struct Case {
        int y, mo, d, h, mi, s;
        const char* text;
    } cases[] = {
        {2014, 3, 7, 9, 5, 0, "2014.03.07 09:05:00"},  {2015, 1, 1, 0, 0, 7, "2015.01.01 00:00:07"},
        {2024, 12, 31, 23, 59, 59, "2024.12.31 23:59:59"}, {999, 10, 10, 10, 10, 10, "999.10.10 10:10:10"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(fsu::dateTimeText(QDateTime(QDate(c.y, c.mo, c.d), QTime(c.h, c.mi, c.s))), c.text) << c.text;
}

TEST(FileStringUtilsText, NameAndExtensionTable) {
    // The last dot divides the name, unless it is the first character: .profile has no extension,
    // but ..x splits at its second dot into a single dot and .x. A dot at the end counts as an
    // extension of its own, and base plus extension always give the name back.
    struct Case {
        const char* name;
        const char* ext;
        const char* base;
    } cases[] = {
        {"Song.mp3", ".mp3", "Song"},         {".profile", "", ".profile"},     {"a.b.c", ".c", "a.b"},
        {"name.", ".", "name"},                {"Track.01.mp3", ".mp3", "Track.01"}, {".hidden.txt", ".txt", ".hidden"},
        {"README", "", "README"},             {"", "", ""},                     {"..x", ".x", "."},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(fsu::name_extension(c.name), c.ext) << c.name;
        EXPECT_EQ(fsu::name_withoutExtension(c.name), c.base) << c.name;
        if (*c.name) {
            // Nothing is created below /x, so the file variants must answer from the name alone.
            const FolderItem f = FolderItem(QStringLiteral("/x")).child(c.name);
            EXPECT_EQ(fsu::file_extension(f), c.ext) << c.name;
            EXPECT_EQ(fsu::file_nameWithoutExtension(f), c.base) << c.name;
        }
    }
    EXPECT_THROW(fsu::file_extension(FolderItem()), NilObjectException);
    EXPECT_THROW(fsu::file_nameWithoutExtension(FolderItem()), NilObjectException);
}

// ---------------------------------------------------------------- unique file names

class FileUniqueTest : public ::testing::Test {
protected:
    // A test may install a clock that refers to its own local variables, which are gone once its
    // body ends, so the clock must not stay installed.
    void TearDown() override { fsu::setClock(nullptr); }
    FolderItem dir = TestEnv::freshFolder("unique");
};

TEST_F(FileUniqueTest, CounterModeSkipsTakenNames) {
    touch(dir, {"Song.mp3", "Song 2.mp3", ".profile"});
    EXPECT_EQ(fsu::file_unique(dir.child("Free.mp3"), ""), dir.child("Free.mp3"));
    // The counter starts at 2, which is taken here, so 3 is the first free number. It goes before
    // the extension; .profile has none, so its number goes to the end.
    EXPECT_EQ(fsu::file_unique(dir.child("Song.mp3"), ""), dir.child("Song 3.mp3"));
    EXPECT_EQ(fsu::file_unique(dir.child(".profile"), ""), dir.child(".profile 2"));
    EXPECT_THROW(fsu::file_unique(FolderItem(), ""), NilObjectException);
}

TEST_F(FileUniqueTest, DateStampReadsTheClockOnEveryTry) {
    // The stamp of 09:05:00 is taken already, so the search must wait for the next second.
    const QDateTime t0(QDate(2014, 3, 7), QTime(9, 5, 0));
    std::atomic<int> reads{0};
    // The first three reads give 09:05:00, whose name is taken, and the fourth gives 09:05:01,
    // which is free; hence four reads in all. A search that read the clock only once would try the
    // same taken name for ever. In the file name the colons of the time become underscores.
    fsu::setClock([&] { return ++reads <= 3 ? t0 : t0.addSecs(1); });
    touch(dir, {"Song.mp3", "Song 2014.03.07 09_05_00.mp3"});

    EXPECT_EQ(fsu::file_unique(dir.child("Song.mp3"), "date stamp"), dir.child("Song 2014.03.07 09_05_01.mp3"));
    EXPECT_EQ(reads.load(), 4);

    reads = 0;
    EXPECT_EQ(fsu::file_unique(dir.child("Other.mp3"), "date stamp"), dir.child("Other.mp3"));
    EXPECT_EQ(reads.load(), 0) << "a free name needs no stamp";
}

// ---------------------------------------------------------------- folder listing

class FolderListTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Folders come before the files that go into them. Upper and lower case are mixed to show
        // that the order ignores case, and the link to the root would make a walk that follows
        // links endless.
        mkdirs(root, {"sub1/deep", "Sub2", ".hidden"});
        touch(root, {"b.txt", "A.txt", ".hid.txt", "sub1/x.txt", "sub1/deep/y.txt", "Sub2/z.txt", ".hidden/h.txt"});
        ASSERT_EQ(::symlink(QFile::encodeName(root.posixPath()).constData(),
                            QFile::encodeName(root.posixPath() + "/loop").constData()),
                  0);
    }
    // Paths are given relative to the root even when another folder is listed, so the content of
    // .hidden reads .hidden/h.txt.
    QStringList list(const FolderItem& f, const QString& filter, bool recursive, bool skipHidden) {
        return names(fsu::folder_list(f, filter, recursive, skipHidden), root);
    }
    FolderItem root = TestEnv::freshFolder("tree");
};

TEST_F(FolderListTest, FlatListingInNameOrder) {
    // An empty filter means files only. The link counts as a file although it points to a folder,
    // and so it is missing from the folders listing below.
    EXPECT_EQ(list(root, "", false, false), QStringList({".hid.txt", "A.txt", "b.txt", "loop"}));
    // Without recursion the hidden subfolder is listed all the same.
    EXPECT_EQ(list(root, "folders", false, true), QStringList({".hidden", "sub1", "Sub2"}));
    EXPECT_EQ(list(root, "files", false, true), QStringList({"A.txt", "b.txt", "loop"}));
}

TEST_F(FolderListTest, RecursiveWalkOpensTheLastSubfolderFirst) {
    // The files of the whole walk come first, then the folders. Sub2 is last in name order and is
    // opened first; sub1 follows, and its own subfolder deep comes right after it.
    EXPECT_EQ(list(root, "filesANDfolders", true, true),
              QStringList({"A.txt", "b.txt", "loop", "Sub2/z.txt", "sub1/x.txt", "sub1/deep/y.txt", "Sub2", "sub1",
                           "sub1/deep"}));
    // With hidden items included, .hidden is first in name order and therefore opened last, after
    // sub1/deep, which was found later.
    EXPECT_EQ(list(root, "folders", true, false), QStringList({"Sub2", "sub1", "sub1/deep", ".hidden"}));
}

TEST_F(FolderListTest, FiltersIgnoreCase) {
    const QStringList files = list(root, "", true, true);
    EXPECT_EQ(list(root, "files", true, true), files);
    // An unknown filter word falls back to files instead of failing or giving an empty list.
    EXPECT_EQ(list(root, "anything", true, true), files);
    EXPECT_EQ(list(root, "Folders", true, true), list(root, "folders", true, true));
    EXPECT_EQ(list(root, "FILESandFOLDERS", true, true), files + list(root, "folders", true, true));
}

TEST_F(FolderListTest, HiddenGivenFolderAndLinkLoop) {
    const FolderItem hidden = root.child(".hidden");
    // skipHidden also applies to the folder that was handed in, not just to what is found inside
    // it.
    EXPECT_TRUE(fsu::folder_list(hidden, "filesANDfolders", true, true).isEmpty());
    EXPECT_EQ(list(hidden, "", true, false), QStringList({".hidden/h.txt"}));
    // The link back to the root is an entry, never opened: the walk ends and lists it once.
    EXPECT_EQ(list(root, "filesANDfolders", true, false).count("loop"), 1);
    EXPECT_THROW(fsu::folder_list(FolderItem(), "", false, false), NilObjectException);
}

// ---------------------------------------------------------------- write test

class CanWriteTest : public ::testing::Test {
protected:
    QStringList entries() const {
        // Hidden and System are needed to see everything a probe might leave: names with a leading
        // dot, and links whose target does not exist.
        return QDir(dir.posixPath()).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    }
    FolderItem dir = TestEnv::freshFolder("canwrite");
};

TEST_F(CanWriteTest, WritableFolderAnswersTrueAndLeavesNothing) {
    // The argument is a file in the folder in question and need not exist; the answer is about its
    // parent. An empty item or a missing parent gives false, not an exception.
    EXPECT_TRUE(fsu::folder_canWrite(dir.child("probe.txt")));
    EXPECT_TRUE(entries().isEmpty());
    EXPECT_FALSE(fsu::folder_canWrite(FolderItem()));
    EXPECT_FALSE(fsu::folder_canWrite(dir.child("missing").child("probe.txt")));
}

TEST_F(CanWriteTest, NeverClobbersWhatIsThere) {
    touch(dir, {"keep.txt"}, "precious");
    const QString target = dir.posixPath() + "/elsewhere.txt";
    // The target is never created, so the link dangles. A probe that simply opened this name for
    // writing would create elsewhere.txt through it.
    ASSERT_EQ(::symlink(QFile::encodeName(target).constData(), QFile::encodeName(dir.posixPath() + "/link").constData()),
              0);
    const QStringList before = entries();

    // A taken name still gives a true answer, and what holds the name must stay as it was.
    EXPECT_TRUE(fsu::folder_canWrite(dir.child("keep.txt")));
    EXPECT_TRUE(fsu::folder_canWrite(dir.child("link")));
    EXPECT_EQ(readAll(dir.posixPath() + "/keep.txt"), "precious");
    EXPECT_FALSE(QFileInfo::exists(target)) << "the probe followed a link";
    EXPECT_EQ(entries(), before);
}

TEST_F(CanWriteTest, ReadOnlyFolderAnswersFalse) {
    // Without the write right the folder can still be listed and entered, but no file can be
    // created in it.
    ASSERT_TRUE(QFile::setPermissions(dir.posixPath(), QFileDevice::ReadOwner | QFileDevice::ExeOwner));
    {
        QFile tryIt(dir.posixPath() + "/root-test");
        // Root, for one, may write in spite of the permissions, and the test would then prove
        // nothing. The write right is given back before the skip, because GTEST_SKIP returns at
        // once.
        if (tryIt.open(QIODevice::WriteOnly)) {
            tryIt.remove();
            QFile::setPermissions(dir.posixPath(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
            GTEST_SKIP() << "running with rights that ignore folder permissions";
        }
    }
    EXPECT_FALSE(fsu::folder_canWrite(dir.child("probe.txt")));
    // The write right comes back before the last check, so a failure there does not leave a locked
    // folder behind.
    QFile::setPermissions(dir.posixPath(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    EXPECT_TRUE(entries().isEmpty());
}

// A folder the program keeps files in (log, temporary folder, settings) is made with its
// missing levels; where it cannot hold a file the answer says why, and the look leaves
// nothing in it.
TEST_F(CanWriteTest, AFolderThatCannotHoldAFileSaysWhy) {
    enum class Place { Writable, FileInTheWay, ReadOnly, Full };
    struct Case {
        const char* what;
        Place place;
        const char* why;  // empty: usable
    };
    const Case cases[] = {
        {"three missing levels", Place::Writable, ""},
        {"a file where a level belongs", Place::FileInTheWay, "Not a directory"},
        {"a read-only disk", Place::ReadOnly, "Read-only file system"},
        {"a full disk", Place::Full, "No space left on device"},
    };
    // Rows whose disk cannot be set up on this machine are gathered here, so that the other rows
    // still run.
    SkippedRows skipped;
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const FolderItem base = TestEnv::freshFolder(QStringLiteral("usable%1").arg(++n));
        // These three levels do not exist yet. Making them is left to the call under test, except
        // in the full disk row.
        const FolderItem folder = base.child("a").child("b").child("c");
        // Both holders live until the end of the pass, so the special disk is still in force while
        // the answer and the folder content are checked.
        std::unique_ptr<TestEnv::ReadOnlyMount> readOnly;
        std::unique_ptr<TestEnv::FullVolume> full;
        if (c.place == Place::FileInTheWay) {
            // With a plain file named a, the path a/b/c cannot be made.
            ASSERT_TRUE(TestEnv::putFile(base.child("a").posixPath(), "in the way"));
        }
        if (c.place == Place::ReadOnly) readOnly = std::make_unique<TestEnv::ReadOnlyMount>(base.posixPath());
        if (c.place == Place::Full) {
            ASSERT_TRUE(QDir().mkpath(folder.posixPath()));  // a disk that takes no block for a folder
            full = std::make_unique<TestEnv::FullVolume>(folder.posixPath());
        }
        if ((readOnly && !readOnly->ok()) || (full && !full->ok())) {
            skipped.add(c.what, TestEnv::kNoPrivateMounts);
            continue;
        }
        // A folder that does not exist lists as empty. The comparison below therefore also fits
        // the row where the call makes the folder, which must then hold nothing.
        const QStringList before =
            QDir(folder.posixPath()).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
        EXPECT_EQ(fsu::whyFolderUnusable(folder), QString::fromUtf8(c.why));
        if (*c.why == '\0') {
            EXPECT_TRUE(folder.isDirectory());
        }
        EXPECT_EQ(QDir(folder.posixPath()).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot),
                  before);
    }
    // Said only after the loop, since a skip inside it would end the test before the remaining
    // rows.
    if (skipped.any()) GTEST_SKIP() << skipped.said();
}

// ---------------------------------------------------------------- deleting

class DfiifTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The constants have to be there before App::Constants() is used a few lines down.
        TestEnv::constants();
        // The test folders all lie in the system temporary folder; point it elsewhere so that
        // "outside the program's folders" can be tested with real files.
        oldTmp_ = qgetenv("TMPDIR");
        // qgetenv gives an empty value both for an unset and for an empty variable. This flag lets
        // TearDown remove the variable instead of leaving it set but empty.
        hadTmp_ = qEnvironmentVariableIsSet("TMPDIR");
        QDir().mkpath(TestEnv::root().posixPath() + "/systmp");
        qputenv("TMPDIR", (TestEnv::root().posixPath() + "/systmp").toLocal8Bit());
        temp = App::Constants()->tempFolder;
        // One of the tests deletes the temporary folder itself, so it is made again before each
        // test.
        QDir().mkpath(temp.posixPath());
        docs = TestEnv::freshFolder("docs");  // below the test root, not below a program folder
        touch(docs, {"precious.txt"});
    }
    void TearDown() override {
        if (hadTmp_) qputenv("TMPDIR", oldTmp_);
        else qunsetenv("TMPDIR");
    }
    FolderItem temp, docs;

private:
    QByteArray oldTmp_;
    bool hadTmp_ = false;
};

TEST_F(DfiifTest, RefusesWhatTheProgramDoesNotOwn) {
    struct Case {
        const char* what;
        FolderItem item;
    } cases[] = {
        {"root", FolderItem(QStringLiteral("/"))},
        {"home", SpecialFolders::home()},
        {"what holds home", SpecialFolders::home().parent()},
        {"outside", docs.child("precious.txt")},
        {"outside folder", docs},
        {"missing outside", FolderItem(QStringLiteral("/usr/ferrylark-no-such-folder/x"))},
    };
    // Each refusal has to name the path in the log. The last row shows that a missing item outside
    // the program's folders is refused as well, whereas a missing one inside them counts as
    // deleted.
    for (const Case& c : cases) {
        LogSince log;
        EXPECT_FALSE(fsu::dfiif(c.item)) << c.what;
        EXPECT_TRUE(log.text().contains("dfiif refused: " + c.item.posixPath())) << c.what << log.text().toStdString();
    }
    EXPECT_EQ(readAll(docs.posixPath() + "/precious.txt"), "x");
}

TEST_F(DfiifTest, ProgramFolderRefusalLogsBothErrorLines) {
    LogSince log;
    // Unlike the refusals above, this one writes two lines with the same error number: a request
    // to send the log, and the path with the stack.
    EXPECT_FALSE(fsu::dfiif(SpecialFolders::applicationFolder()));
    const QString text = log.text();
    EXPECT_TRUE(text.contains("Error 9883: Please choose from the Help menu \"Email\" and send the Application Logfile "
                              "to the author, thank you."));
    EXPECT_TRUE(text.contains("Error 9883: " + SpecialFolders::applicationFolder().absolutePath() + "\nStack: "));
    EXPECT_TRUE(SpecialFolders::applicationFolder().exists());
}

TEST_F(DfiifTest, NilAnswersFalseSilently) {
    LogSince log;
    EXPECT_FALSE(fsu::dfiif(FolderItem()));
    EXPECT_TRUE(log.text().isEmpty());
}

TEST_F(DfiifTest, DeletesInsideTheProgramsFolders) {
    mkdirs(temp, {"job/a/b"});
    touch(temp, {"file.bin", "job/a/b/c.txt"});
    const FolderItem logs = App::Constants()->logFile.parent();
    QDir().mkpath(logs.posixPath() + "/old");
    EXPECT_TRUE(fsu::dfiif(temp.child("file.bin")));
    EXPECT_TRUE(fsu::dfiif(temp.child("job")));
    // What is not there counts as deleted, provided that it would lie in an allowed folder.
    EXPECT_TRUE(fsu::dfiif(temp.child("never-there")));
    EXPECT_TRUE(fsu::dfiif(logs.child("old")));
    // The job folder held two more levels and a file, so a true answer covers the whole tree.
    EXPECT_FALSE(temp.child("job").exists());
    // The temporary folder itself goes at launch and quit.
    EXPECT_TRUE(fsu::dfiif(temp));
    EXPECT_FALSE(temp.exists());
}

TEST_F(DfiifTest, CallerNamedAndAddedRootsAllowOnlyWhatIsBelowThem) {
    const FolderItem target = TestEnv::freshFolder("target");
    touch(target, {"half-copied.mp3"});
    // Asked first without a named folder, to show that the next call succeeds only because of its
    // second argument.
    EXPECT_FALSE(fsu::dfiif(target.child("half-copied.mp3")));
    EXPECT_TRUE(fsu::dfiif(target.child("half-copied.mp3"), target));
    EXPECT_FALSE(fsu::dfiif(target, target)) << "the named folder itself is not below it";

    const FolderItem added = TestEnv::freshFolder("added");
    touch(added, {"f"});
    // From here on calls need no second argument for items below this folder.
    fsu::addAllowedDeleteRoot(added);
    EXPECT_TRUE(fsu::allowedDeleteRoots().contains(added));
    EXPECT_TRUE(fsu::dfiif(added.child("f")));
}

TEST_F(DfiifTest, LinksNeverLeadOutOfAnAllowedFolder) {
    const QString link = temp.posixPath() + "/escape";
    ASSERT_EQ(::symlink(QFile::encodeName(docs.posixPath()).constData(), QFile::encodeName(link).constData()), 0);
    // The path begins with the temporary folder but leads into docs. The check has to follow links
    // in the parent part, as comparing the beginning of the path would let it pass.
    EXPECT_FALSE(fsu::dfiif(FolderItem(link + "/precious.txt")));
    // The link itself may go; what it points at stays.
    EXPECT_TRUE(fsu::dfiif(FolderItem(link)));
    EXPECT_EQ(readAll(docs.posixPath() + "/precious.txt"), "x");
}

// ---------------------------------------------------------------- text tests and cuts

TEST(FileStringUtilsText, TestsIgnoreCase) {
    // An empty part is found in any text, even by the exact test, and a part longer than the text
    // never is. Upper and lower case are also matched beyond ASCII, as with Ä and ä. Only the last
    // column, with the third argument set to true, respects case.
    struct Case {
        const char *text, *part;
        bool contains, ends, starts, startsExact;
    } cases[] = {
        {"Track.MP3", "mp3", true, true, false, false},
        {"iPod:iPod_Control:", ":", true, true, false, false},
        {"Error; timeout", "error", true, false, true, false},
        {"Error; timeout", "Error;", true, false, true, true},
        {"file:///Music", "FILE:", true, false, true, false},
        {"abc", "", true, true, true, true},
        {"ab", "abc", false, false, false, false},
        {"Grüße", "grü", true, false, true, false},
        {"ÄRGER", "ärger", true, true, true, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(fsu::contains(c.text, c.part), c.contains) << c.text << " / " << c.part;
        EXPECT_EQ(fsu::endsWith(c.text, c.part), c.ends) << c.text << " / " << c.part;
        EXPECT_EQ(fsu::startsWith(c.text, c.part), c.starts) << c.text << " / " << c.part;
        EXPECT_EQ(fsu::startsWith(c.text, c.part, true), c.startsExact) << c.text << " / " << c.part;
    }
}

TEST(FileStringUtilsText, CutsTakeTheFirstMarker) {
    // Both markers must occur somewhere, or the result is empty. The end marker is looked for only
    // behind the start marker: in a]b[c it stands before it, so the rest of the text, c, is
    // returned. Trimming removes tabs and line ends as well as blanks.
    struct Case {
        const char *text, *start, *end;
        bool trim;
        const char* between;
    } between[] = {
        {"a[b]c", "[", "]", false, "b"},
        {"a]b[c", "[", "]", false, "c"},
        {"a[b", "[", "]", false, ""},
        {"ab]", "[", "]", false, ""},
        {"x<TAG> \t v1 \r\n</tag><tag>v2</tag>", "<tag>", "</TAG>", true, "v1"},
        {"x<TAG> v1 </tag>", "<tag>", "</tag>", false, " v1 "},
    };
    for (const Case& c : between) EXPECT_EQ(fsu::textBetween(c.text, c.start, c.end, c.trim), c.between) << c.text;

    // Without the marker both functions return the whole text, so the result alone does not tell
    // whether it was found. An empty marker is found at position 0, which leaves everything after
    // it and nothing before it.
    struct Cut {
        const char *text, *marker, *after, *before;
    } cuts[] = {
        {"key=value=more", "=", "value=more", "key"},
        {"Result: OK", "result:", " OK", ""},
        {"no marker", "#", "no marker", "no marker"},
        {"abc", "", "abc", ""},
    };
    for (const Cut& c : cuts) {
        EXPECT_EQ(fsu::textAfter(c.text, c.marker), c.after) << c.text;
        EXPECT_EQ(fsu::textBefore(c.text, c.marker), c.before) << c.text;
    }
}

TEST(FileStringUtilsText, SplitLines) {
    // With no separator given, the line feed is used if the text has one, and otherwise the
    // carriage return. That is why a\r\nb keeps its \r on the first piece. A separator that is
    // given matches in either case, and one at the end adds an empty last piece.
    struct Case {
        QString text, sep;
        QStringList pieces;
    } cases[] = {
        {"a\rb", "", {"a", "b"}},
        {"a\nb\n", "", {"a", "b", ""}},
        {"a\r\nb", "", {"a\r", "b"}},
        {"a\rb\nc", "", {"a\rb", "c"}},
        {"single", "", {"single"}},
        {"aXbxc", "x", {"a", "b", "c"}},
        {"a, b,c", ", ", {"a", "b,c"}},
    };
    for (const Case& c : cases) EXPECT_EQ(fsu::splitLines(c.text, c.sep), c.pieces) << c.text.toStdString();
}

// ---------------------------------------------------------------- text height

TEST(FileStringUtilsHeight, RoundsUpToWholeLines) {
    // Up to one pixel over a line still counts as one line, so 13 gives 12 but 14 gives 24. Beyond
    // that, an exact multiple gets a further line: 24 gives 36. A line height of 0 gives 0, so
    // nothing is divided by it.
    struct Case {
        int h, l, result;
    } cases[] = {
        {5, 12, 12},  {12, 12, 12}, {13, 12, 12}, {14, 12, 24}, {23, 12, 24},
        {24, 12, 36}, {25, 12, 36}, {36, 12, 48}, {0, 0, 0},    {30, 0, 0},
    };
    for (const Case& c : cases) EXPECT_EQ(fsu::roundTextHeight(c.h, c.l), c.result) << c.h << "/" << c.l;
}

namespace {
class FakeMeasurer : public TextMeasurer {
public:
    // Gives 15 per line, with lines parted by \r, and one more for bold. At size 12 lineHeight
    // also gives 15, so the results below can be worked out by hand. The arguments are kept in
    // `seen` to check that they arrive in order.
    int wrappedHeight(const QString& text, int width, const QString& font, int size, bool bold) const override {
        seen = QStringLiteral("%1|%2|%3|%4|%5").arg(text).arg(width).arg(font).arg(size).arg(bold);
        return text.count('\r') * 15 + 15 + (bold ? 1 : 0);
    }
    int lineHeight(const QString&, int size, bool) const override { return size + 3; }
    mutable QString seen;
};
}  // namespace

TEST(FileStringUtilsHeight, AsksTheInstalledMeasurer) {
    fsu::setTextMeasurer(nullptr);
    // Without a measurer the height is 0, not a failure.
    EXPECT_EQ(fsu::textHeight("abc", 100, "Helvetica", 12, false), 0);
    // The test keeps its own pointer, as it reads `seen` after the measurer has been used.
    auto m = std::make_shared<FakeMeasurer>();
    fsu::setTextMeasurer(m);
    EXPECT_EQ(fsu::textHeight("one", 200, "Helvetica", 12, true), 15);  // 16 is one pixel over a line
    EXPECT_EQ(m->seen, "one|200|Helvetica|12|1");
    EXPECT_EQ(fsu::textHeight("one\rtwo", 200, "Helvetica", 12, false), 45);  // exactly two lines: one more
    fsu::setTextMeasurer(nullptr);
}
