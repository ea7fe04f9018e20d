// The home and runtime folder every start needs first: only folders of this user's own.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/instance/UserFolders.h"
#include "support/EnvRestore.h"
#include "support/SkippedRows.h"
#include "support/TestEnv.h"

namespace {

TEST(UserFolders, WithoutAUsableHomeVariableTheHomeIsThePasswordDatabases) {
    EnvRestore restore({"HOME"});
    const struct passwd* entry = ::getpwuid(::geteuid());
    ASSERT_NE(entry, nullptr);
    // Copied at once, because getpwuid() answers in static storage that a later lookup may
    // overwrite.
    const QString fromDatabase = QFile::decodeName(entry->pw_dir);
    ASSERT_NE(fromDatabase, "/");
    qputenv("HOME", "/somewhere/else");
    EXPECT_EQ(UserFolders::home(), "/somewhere/else");
    // An empty or relative HOME counts as none at all. A relative one would name another folder
    // whenever the working directory changes.
    for (const char* value : {"", "relative/home"}) {
        SCOPED_TRACE(value);
        qputenv("HOME", value);
        EXPECT_EQ(UserFolders::home(), fromDatabase);
    }
    qunsetenv("HOME");
    EXPECT_EQ(UserFolders::home(), fromDatabase);
}

// What lies in a temporary folder where our private folder belongs decides whether it is
// used: ours (made private if others could enter it), or passed over for the next place.
TEST(UserFolders, APrivateFolderIsOnlyEverOneOfThisUsersOwn) {
    EnvRestore restore({"XDG_RUNTIME_DIR", "TMPDIR"});
    // The uid in the name keeps users who share one temporary folder apart.
    const QString name = QStringLiteral("ferrylark-%1").arg(::geteuid());
    enum class There { Nothing, OwnOpenFolder, Link, OtherUsersFolder, File };
    // why is the reason runtimePlaces() has to give for the prepared place, empty where the place
    // will do; used says whether runtimeFolder() then settles on it.
    struct Case {
        const char* what;
        There there;
        bool used;
        const char* why;
    };
    const Case cases[] = {
        {"nothing yet", There::Nothing, true, ""},
        {"our folder that others may enter", There::OwnOpenFolder, true, ""},
        {"a link to a folder of ours", There::Link, false, "it is a link"},
        {"another user's folder", There::OtherUsersFolder, false, "it belongs to another user"},
        {"a file", There::File, false, "Not a directory"},
    };
    SkippedRows skipped;
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.there == There::OtherUsersFolder && ::geteuid() != 0) {
            skipped.add(c.what, QStringLiteral("only root can give a folder to another user"));
            continue;
        }
        const QString tmp = TestEnv::freshFolder(QStringLiteral("tmpdir%1").arg(++n)).posixPath();
        const QByteArray place = QFile::encodeName(tmp + "/" + name);
        const QString target = TestEnv::freshFolder(QStringLiteral("target%1").arg(n)).posixPath();
        switch (c.there) {
        case There::Nothing: break;
        // The umask cuts the mode given to mkdir, commonly from 0777 to 0755, so chmod sets it in
        // full afterwards.
        case There::OwnOpenFolder: ASSERT_EQ(::mkdir(place.constData(), 0777), 0); ::chmod(place.constData(), 0777); break;
        case There::Link: ASSERT_EQ(::symlink(QFile::encodeName(target).constData(), place.constData()), 0); break;
        case There::OtherUsersFolder:
            // The mode is already private here, so the owner alone is what rules this folder out.
            ASSERT_EQ(::mkdir(place.constData(), 0700), 0);
            ASSERT_EQ(::chown(place.constData(), 65534, 65534), 0);
            break;
        case There::File: ASSERT_TRUE(TestEnv::putFile(QFile::decodeName(place), "x")); break;
        }
        // Without a runtime folder in the environment the place in TMPDIR comes first in the list,
        // so first() below is the one just prepared.
        qunsetenv("XDG_RUNTIME_DIR");
        qputenv("TMPDIR", QFile::encodeName(tmp));
        const QList<UserFolders::Place> places = UserFolders::runtimePlaces(false);
        ASSERT_FALSE(places.isEmpty());
        EXPECT_EQ(places.first().folder, QFile::decodeName(place));
        EXPECT_EQ(places.first().why, QString::fromUtf8(c.why));
        if (c.used) {
            EXPECT_EQ(UserFolders::runtimeFolder(), QFile::decodeName(place));
            struct stat st {};
            // lstat looks at the place itself and does not follow a link. Both usable rows must
            // end at 0700: the missing folder is made that way, and the one with 0777 is narrowed
            // to it.
            ASSERT_EQ(::lstat(place.constData(), &st), 0);
            EXPECT_EQ(st.st_mode & 0777, 0700u);
        } else {
            // The next place: the same folder name in /tmp.
            EXPECT_EQ(UserFolders::runtimeFolder(), "/tmp/" + name);
            // Nothing was made inside the link's target, so the link was not followed before it
            // was turned down.
            EXPECT_TRUE(QDir(target).isEmpty());
        }
    }
    // Skipping returns from the test, so it waits until the rows that can run have run. A failure
    // among them still counts as a failure.
    if (skipped.any()) GTEST_SKIP() << skipped.said();
}

// The runtime folder named by the environment is used only while it is this user's and
// can be written; otherwise the private folder takes its place.
TEST(UserFolders, TheRuntimeFolderOfTheEnvironmentIsUsedOnlyWhenItIsOurs) {
    EnvRestore restore({"XDG_RUNTIME_DIR", "TMPDIR"});
    const QString tmp = TestEnv::freshFolder(QStringLiteral("tmpdir-env")).posixPath();
    qputenv("TMPDIR", QFile::encodeName(tmp));
    const QString own = TestEnv::freshFolder(QStringLiteral("runtime-own")).posixPath();
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(own));
    // The folder from the environment is used as it stands, while a temporary folder gets a
    // private one made inside it.
    EXPECT_EQ(UserFolders::runtimeFolder(), own);
    const QString file = own + "/a-file";
    ASSERT_TRUE(TestEnv::putFile(file, "x"));
    // None of these is an absolute path to a folder: the first is a file, the second does not
    // exist, the third is relative. With TMPDIR at /t and uid 1000, each of them leads to
    // /t/ferrylark-1000.
    for (const QString& value : {file, own + "/missing", QStringLiteral("relative")}) {
        SCOPED_TRACE(value.toStdString());
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(value));
        EXPECT_EQ(UserFolders::runtimeFolder(), tmp + QStringLiteral("/ferrylark-%1").arg(::geteuid()));
    }
    // Only root can give a folder away. Root could also write to it regardless of its mode, so it
    // is the owner that decides here.
    if (::geteuid() == 0) {
        const QString others = TestEnv::freshFolder(QStringLiteral("runtime-others")).posixPath();
        ASSERT_EQ(::chown(QFile::encodeName(others).constData(), 65534, 65534), 0);
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(others));
        const auto places = UserFolders::runtimePlaces(false);
        // The refused folder stays in the list with its reason, followed by the place in TMPDIR.
        // That one serves, so the list ends there and the places in /tmp and the cache home are
        // not added.
        ASSERT_EQ(places.size(), 2);
        EXPECT_EQ(places.first().why, "it belongs to another user");
        EXPECT_EQ(UserFolders::runtimeFolder(), tmp + QStringLiteral("/ferrylark-%1").arg(::geteuid()));
    }
}

// The last place: where no runtime folder, no place in TMPDIR and none in /tmp serves, the
// cache home's is offered, made private and used.
TEST(UserFolders, TheCacheHomesPlaceServesWhereNoOtherDoes) {
    EnvRestore restore({"XDG_RUNTIME_DIR", "TMPDIR", "XDG_CACHE_HOME"});
    const QString name = QStringLiteral("ferrylark-%1").arg(::geteuid());
    const QString tmp = TestEnv::freshFolder(QStringLiteral("cache-tmpdir")).posixPath();
    // A file under the folder's name blocks the place in TMPDIR, as in the file row of the table
    // above.
    ASSERT_TRUE(TestEnv::putFile(tmp + "/" + name, "x"));
    // /tmp's place, read-only in this process's own mount table (nobody else sees it so).
    const QString inTmp = "/tmp/" + name;
    // The folder has to exist before it can be made read-only, since a mount needs something to
    // lie on.
    UserFolders::makePrivateFolder(QStringLiteral("/tmp"), name);
    TestEnv::ReadOnlyMount readOnly(inTmp);
    if (!readOnly.ok()) GTEST_SKIP() << TestEnv::kNoPrivateMounts;
    // The cache home itself is missing too, so the missing folder above the private one has to be
    // made along with it.
    const QString cache = TestEnv::freshFolder(QStringLiteral("cache-home")).posixPath() + "/not-yet";
    qunsetenv("XDG_RUNTIME_DIR");
    qputenv("TMPDIR", QFile::encodeName(tmp));
    qputenv("XDG_CACHE_HOME", QFile::encodeName(cache));

    const QList<UserFolders::Place> places = UserFolders::runtimePlaces(false);
    // All three places are listed because the first two fail, each with its reason, and only the
    // last has none.
    ASSERT_EQ(places.size(), 3);
    EXPECT_EQ(places[0].folder, tmp + "/" + name);
    EXPECT_EQ(places[0].why, "Not a directory");
    EXPECT_EQ(places[1].folder, inTmp);
    EXPECT_FALSE(places[1].why.isEmpty());
    // This name carries no uid, unlike those in the temporary folders: a cache home belongs to one
    // user, so there is nobody to be kept apart from.
    EXPECT_EQ(places[2].folder, cache + "/ferrylark-runtime");
    EXPECT_EQ(places[2].why, "");
    EXPECT_EQ(UserFolders::runtimeFolder(), cache + "/ferrylark-runtime");
    struct stat st {};
    // The folder is looked at only after runtimeFolder() has returned it, as by then it must
    // exist, be private and belong to this user.
    ASSERT_EQ(::lstat(QFile::encodeName(cache + "/ferrylark-runtime").constData(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_EQ(st.st_uid, ::geteuid());
}

}  // namespace
