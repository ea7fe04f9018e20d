/*
 * Checks how colon paths, POSIX paths and file URLs are turned into one another, and the volume,
 * folder-item and special-folder lookups around them. Most tests walk a table of rows, and where a
 * form can be reversed the same row is run in both directions. Colon paths begin with a volume
 * name, so their tests first install a fixed mount table. That table and the environment variables
 * are shared by the whole process, so each test that changes them has to put them back: the
 * fixture does it for the table, a guard object for the variables.
 */
#include "core/Paths.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDir>
#include <QMap>
#include <QFile>
#include <QTemporaryFile>

#include "core/FolderItem.h"
#include "core/SpecialFolders.h"
#include "platform/volumes/MountTable.h"
#include "support/TestEnv.h"

namespace {

// Installs a mount table with the awkward cases: a kernel file system, a network mount, a mount
// inside another mount, and volume names holding a space or a colon. A volume is named after the
// last part of its mount point, and "/" is called Root.
class FakeMounts : public ::testing::Test {
protected:
    void SetUp() override {
        MountTable::setCurrent(std::make_shared<FakeMountTable>(QList<MountEntry>{
            {"/dev/vda", "/", "ext4"},
            {"proc", "/proc", "proc"},
            {"/dev/sdb1", "/media/user/iPod", "vfat"},
            {"/dev/sdc1", "/media/user/My Disk", "hfsplus"},
            {"/dev/sdd1", "/media/user/Back:up", "exfat"},
            {"/dev/sde1", "/mnt/data", "ext4"},
            {"/dev/sde2", "/mnt/data/inner", "ext4"},
            {"server:/export", "/srv/net", "nfs"},
        }));
    }
    void TearDown() override { MountTable::setCurrent(nullptr); }
};

}  // namespace

// Several mounts can contain one path: /mnt/data/inner/f lies below "/", /mnt/data and
// /mnt/data/inner, and the deepest wins. The match goes by whole path parts, so /media/user/iPodX
// is not on the iPod volume although the text begins the same.
TEST_F(FakeMounts, VolumeOfTakesTheInnermostRealMount) {
    struct Case {
        const char *path, *name, *mountPoint;
    } cases[] = {
        {"/etc/hosts", "Root", "/"},
        {"/", "Root", "/"},
        {"/proc/cpuinfo", "Root", "/"},  // kernel file systems hold no volume
        {"/srv/net/x", "Root", "/"},     // nor do network mounts
        {"/media/user/iPod/iPod_Control", "iPod", "/media/user/iPod"},
        {"/media/user/iPodX/a", "Root", "/"},
        {"/mnt/data/inner/f", "inner", "/mnt/data/inner"},
        {"/mnt/data/f", "data", "/mnt/data"},
    };
    for (const Case& c : cases) {
        const Paths::VolumeOf v = Paths::volumeOf(c.path);
        EXPECT_EQ(v.name, c.name) << c.path;
        EXPECT_EQ(v.mountPoint, c.mountPoint) << c.path;
    }
    // The way back from name to mount point ignores case. The network mount at /srv/net is no
    // volume in this direction either, so it gives an empty string just like an unknown name.
    EXPECT_EQ(Paths::mountPointOfVolume("IPOD"), "/media/user/iPod");
    EXPECT_EQ(Paths::mountPointOfVolume("root"), "/");
    EXPECT_EQ(Paths::mountPointOfVolume("net"), "");
    EXPECT_EQ(Paths::mountPointOfVolume("nothing"), "");
}

// A colon separates parts in one form and a slash in the other, so each character is swapped where
// it occurs inside a name. "My Disk:Music:AC/DC:" takes the mount point of My Disk, then Music,
// then AC:DC. The same swap turns the volume Back:up into "Back/up".
TEST_F(FakeMounts, ColonAndPosixRoundTrip) {
    struct Case {
        const char *colon, *posix;
        // A folder's colon path ends in a colon, but its POSIX path carries no such mark, so the
        // way back has to be told.
        bool folder;
    } cases[] = {
        {"iPod:iPod_Control:iTunes:", "/media/user/iPod/iPod_Control/iTunes", true},
        {"iPod:iPod_Control:iTunes:iTunesDB", "/media/user/iPod/iPod_Control/iTunes/iTunesDB", false},
        {"iPod:", "/media/user/iPod", true},
        {"Root:etc:hosts", "/etc/hosts", false},
        {"Root:", "/", true},
        {"My Disk:Music:AC/DC:", "/media/user/My Disk/Music/AC:DC", true},
        {"Back/up:a:b", "/media/user/Back:up/a/b", false},
        {"inner:x", "/mnt/data/inner/x", false},
        {"data:100% pure.mp3", "/mnt/data/100% pure.mp3", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Paths::colonToPosix(c.colon), c.posix) << c.colon;
        EXPECT_EQ(Paths::posixToColon(c.posix, c.folder), c.colon) << c.posix;
        const FolderItem item = FolderItem::fromPath(c.colon, 0);
        EXPECT_EQ(item.posixPath(), c.posix) << c.colon;
    }
    // Kept out of the table because it works one way only: the path back would give the volume's
    // own spelling, "iPod".
    EXPECT_EQ(Paths::colonToPosix("ipod:Music"), "/media/user/iPod/Music") << "volume names ignore case";
}

TEST_F(FakeMounts, ColonPathsThatNameNothing) {
    // Rejected are an empty path, an empty or unknown volume, a network mount, an empty part, and
    // the parts "." and "..". If ".." were let through, "iPod:..:etc" would name /media/user/etc,
    // outside its volume.
    for (const char* bad : {"", ":iPod:x", "Nowhere:x", "net:x", "iPod:..:etc", "iPod:.:x", "iPod:a::b", "iPod:a:..:"}) {
        EXPECT_EQ(Paths::colonToPosix(bad), "") << bad;
        EXPECT_TRUE(FolderItem::fromPath(bad, 0).isNull()) << bad;
    }
}

// Each escape is decoded exactly once, so "a%25b" becomes "a%b". On the way back "#" and "?" must
// be escaped, or they would start a fragment or a query and cut the path short.
TEST(PathsUrl, FileUrlsWithSpacesAndPercentSigns) {
    struct Case {
        const char *url, *posix;
        bool folder;
    } cases[] = {
        {"file:///home/u/My%20Music/a%25b.mp3", "/home/u/My Music/a%b.mp3", false},
        {"file:///home/u/Music/", "/home/u/Music", true},
        {"file:///a/%23hash%3Fq.m4a", "/a/#hash?q.m4a", false},
        {"file:///a/Gr%C3%BC%C3%9Fe.mp3", "/a/Grüße.mp3", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Paths::urlToPosix(c.url), QString::fromUtf8(c.posix)) << c.url;
        EXPECT_EQ(Paths::posixToUrl(QString::fromUtf8(c.posix), c.folder), c.url) << c.posix;
    }
    // iTunes writes its library location with the host "localhost".
    EXPECT_EQ(Paths::urlToPosix("file://localhost/Users/u/Music/iTunes%20Media/"), "/Users/u/Music/iTunes Media");
    // One row per reason: another scheme, a host other than localhost, no URL at all, and nothing.
    for (const char* bad : {"http://example.invalid/a", "file://server/share/a", "not a url", ""})
        EXPECT_EQ(Paths::urlToPosix(bad), "") << bad;
}

TEST(PathsClean, CleanAndInside) {
    EXPECT_EQ(Paths::cleanPosix("/a/./b/../c/"), "/a/c");
    EXPECT_EQ(Paths::cleanPosix("/"), "/");
    // Going up from the root stays at the root, so surplus ".." parts vanish instead of giving an
    // error.
    EXPECT_EQ(Paths::cleanPosix("/.."), "/");
    EXPECT_EQ(Paths::cleanPosix("/../../etc/x"), "/etc/x");
    EXPECT_EQ(Paths::cleanPosix("//a//b"), "/a/b");
    EXPECT_EQ(Paths::cleanPosix(""), "");
    // A relative path is completed from the current folder, but the empty path above stays empty
    // and does not turn into that folder.
    EXPECT_EQ(Paths::cleanPosix("rel/x"), QDir::current().absoluteFilePath("rel/x"));
    EXPECT_TRUE(Paths::isInside("/a/b", "/a"));
    EXPECT_TRUE(Paths::isInside("/a", "/a"));
    EXPECT_TRUE(Paths::isInside("/a", "/"));
    // A plain prefix comparison would accept this one. The next line needs both paths cleaned
    // first, since /a/../b is really /b.
    EXPECT_FALSE(Paths::isInside("/ab", "/a"));
    EXPECT_FALSE(Paths::isInside("/a/../b", "/a"));
    // Both characters change in a single pass. Two replacements in a row would merge them: "a:b/c"
    // would become "a/b/c" and then "a:b:c".
    EXPECT_EQ(Paths::swapColonSlash("a:b/c"), "a/b:c");
}

// ---------------------------------------------------------------- FolderItem

TEST(FolderItemTest, ChildNeverLeavesItsFolder) {
    // A child's name is a single part in which a slash is an ordinary character, stored on disk as
    // a colon. So "../etc" becomes the one name "..:etc" inside the folder and cannot climb out,
    // while "..", "." and the empty name give a nil item.
    const FolderItem dir(QStringLiteral("/data/music"));
    struct Case {
        const char* name;
        const char* path;  // nullptr: nil
    } cases[] = {
        {"song.mp3", "/data/music/song.mp3"}, {"AC/DC", "/data/music/AC:DC"},   {"../etc", "/data/music/..:etc"},
        {"..", nullptr},                      {".", nullptr},                    {"", nullptr},
        {"/", "/data/music/:"},               {"...", "/data/music/..."},       {".hidden", "/data/music/.hidden"},
    };
    for (const Case& c : cases) {
        const FolderItem child = dir.child(c.name);
        if (!c.path) {
            EXPECT_TRUE(child.isNull()) << c.name;
        } else {
            EXPECT_EQ(child.posixPath(), c.path) << c.name;
            EXPECT_EQ(child.parent(), dir) << c.name;
        }
    }
    // Below the root no second slash may appear, and a nil folder has only nil children.
    EXPECT_EQ(FolderItem(QStringLiteral("/")).child("etc").posixPath(), "/etc");
    EXPECT_TRUE(FolderItem().child("x").isNull());
}

TEST(FolderItemTest, NamesParentsAndNil) {
    const FolderItem root(QStringLiteral("/"));
    EXPECT_EQ(root.name(), "/");
    EXPECT_TRUE(root.parent().isNull());
    EXPECT_EQ(FolderItem(QStringLiteral("/a")).parent(), root);
    EXPECT_EQ(FolderItem(QStringLiteral("/a/b/")).name(), "b");
    EXPECT_TRUE(FolderItem(QString()).isNull());
    EXPECT_FALSE(FolderItem().exists());
    EXPECT_EQ(FolderItem().length(), 0);
    // The type says how the text is read: 0 as a colon path, 1 as a POSIX path, 2 as a URL. Other
    // numbers give nil even for a path that is valid.
    for (int type : {0, 1, 2}) EXPECT_TRUE(FolderItem::fromPath("", type).isNull()) << type;
    EXPECT_TRUE(FolderItem::fromPath("/etc", 3).isNull());
    EXPECT_TRUE(FolderItem::fromPath("/etc", -1).isNull());
}

TEST(FolderItemTest, LinksAndFoldersOnDisk) {
    const FolderItem dir = TestEnv::freshFolder("items");
    const FolderItem file = TestEnv::writeFile(dir.name() + "/f.txt", "12345");
    const QString dangling = dir.posixPath() + "/dangling";
    ASSERT_EQ(::symlink("/nonexistent/target", QFile::encodeName(dangling).constData()), 0);
    const QString toDir = dir.posixPath() + "/toDir";
    ASSERT_EQ(::symlink(QFile::encodeName(dir.posixPath()).constData(), QFile::encodeName(toDir).constData()), 0);

    EXPECT_EQ(file.length(), 5);
    // A link whose target is missing still exists as an entry in its folder. QFileInfo::exists()
    // alone would say no here, because it follows the link.
    EXPECT_TRUE(FolderItem(dangling).exists());
    EXPECT_TRUE(FolderItem(dangling).isSymLink());
    EXPECT_FALSE(FolderItem(dangling).isDirectory());
    // Unlike the existence test, this one follows the link to its target.
    EXPECT_TRUE(FolderItem(toDir).isDirectory());
    EXPECT_TRUE(dir.absolutePath().endsWith(':'));
    EXPECT_FALSE(file.absolutePath().endsWith(':'));
    EXPECT_TRUE(dir.urlPath().endsWith('/'));
    // Written out in each of the three forms, an item must read back as equal to itself, for a
    // folder as well as for a file.
    for (const FolderItem& i : {dir, file}) {
        EXPECT_EQ(FolderItem::fromPath(i.absolutePath(), 0), i) << i.posixPath().toStdString();
        EXPECT_EQ(FolderItem::fromPath(i.urlPath(), 2), i) << i.posixPath().toStdString();
        EXPECT_EQ(FolderItem::fromPath(i.posixPath(), 1), i);
    }
}

// ---------------------------------------------------------------- mount table and folders

TEST(MountTableTest, ParsesOctalEscapes) {
    // The doubled backslash puts the literal text \040 into the line, as the kernel writes a
    // space, because real blanks separate the fields. The empty line is skipped, so five lines
    // give four entries. The proc entry is kept: sorting out such file systems is left to
    // isPseudoOrNetwork.
    const QList<MountEntry> m = LinuxMountTable::parse(
        "/dev/sdb1 /media/u/My\\040Disk vfat rw,nosuid 0 0\n"
        "proc /proc proc rw 0 0\n"
        "\n"
        "/dev/sdc1 /media/u/tab\\011and\\134slash ext4 rw 0 0\n"
        "/dev/sdd1 /media/u/end\\040 ext4 rw 0 0\n");
    ASSERT_EQ(m.size(), 4);
    EXPECT_EQ(m[0].source, "/dev/sdb1");
    EXPECT_EQ(m[0].mountPoint, "/media/u/My Disk");
    EXPECT_EQ(m[0].fsType, "vfat");
    EXPECT_EQ(m[2].mountPoint, "/media/u/tab\tand\\slash");
    // The space at the end of the name must survive, so nothing may trim the mount point after its
    // escapes are decoded.
    EXPECT_EQ(m[3].mountPoint, "/media/u/end ");
    EXPECT_TRUE(MountTable::isPseudoOrNetwork("proc"));
    EXPECT_TRUE(MountTable::isPseudoOrNetwork("nfs4"));
    EXPECT_FALSE(MountTable::isPseudoOrNetwork("vfat"));

    QTemporaryFile f;
    ASSERT_TRUE(f.open());
    f.write("/dev/sdb1 /media/u/iPod vfat rw 0 0\n");
    // The table opens the file by name, so the buffered line has to be on disk first.
    f.flush();
    EXPECT_EQ(LinuxMountTable(f.fileName()).mounts().value(0).mountPoint, "/media/u/iPod");
    EXPECT_TRUE(LinuxMountTable("/nonexistent/mounts").mounts().isEmpty());
}

namespace {
// Sets environment variables for one test and puts the old values back.
class EnvGuard {
public:
    // A null value unsets the variable, while an empty but non-null one sets it to nothing.
    void set(const char* name, const QByteArray& value) {
        // Only the first change of a name is recorded. The test below sets TMPDIR twice, and
        // saving again would replace the true old value with the test's own.
        if (!saved_.contains(name)) saved_.insert(name, {qEnvironmentVariableIsSet(name), qgetenv(name)});
        if (value.isNull()) qunsetenv(name);
        else qputenv(name, value);
    }
    // Being a destructor, it also runs when a failed ASSERT leaves the test early.
    ~EnvGuard() {
        for (auto it = saved_.begin(); it != saved_.end(); ++it) {
            if (it->first) qputenv(it.key().constData(), it->second);
            else qunsetenv(it.key().constData());
        }
    }

private:
    // The flag says whether the variable was set at all, since qgetenv gives an empty array both
    // for an unset variable and for an empty one.
    QMap<QByteArray, QPair<bool, QByteArray>> saved_;
};
}  // namespace

TEST(SpecialFoldersTest, XdgLocationsFollowTheEnvironment) {
    const QString home = SpecialFolders::home().posixPath();
    EXPECT_EQ(home, TestEnv::root().posixPath() + "/home");
    EXPECT_EQ(SpecialFolders::preferences().posixPath(), TestEnv::root().posixPath() + "/config/Ferrylark");
    EXPECT_EQ(SpecialFolders::logs().posixPath(), TestEnv::root().posixPath() + "/state/Ferrylark/Logs");
    EXPECT_EQ(SpecialFolders::internetCache().posixPath(), TestEnv::root().posixPath() + "/cache");
    EXPECT_EQ(SpecialFolders::applicationSupport().posixPath(), TestEnv::root().posixPath() + "/data/Ferrylark");

    EnvGuard env;
    env.set("XDG_CONFIG_HOME", "relative/config");  // not absolute: ignored
    env.set("TMPDIR", QByteArray());
    EXPECT_EQ(SpecialFolders::preferences().posixPath(), home + "/.config/Ferrylark");
    EXPECT_EQ(SpecialFolders::temporary().posixPath(), "/tmp");
    env.set("TMPDIR", (TestEnv::root().posixPath() + "/t").toLocal8Bit());
    EXPECT_EQ(SpecialFolders::temporary().posixPath(), TestEnv::root().posixPath() + "/t");
}

// HOME unset (a service, "env -i", some "su"): every folder of the program lies below the
// home the password database gives this user, never below "/".
TEST(SpecialFoldersTest, WithoutHomeTheFoldersLieBelowThePasswordDatabasesHome) {
    EnvGuard env;
    const struct passwd* entry = ::getpwuid(::geteuid());
    ASSERT_NE(entry, nullptr);
    // Copies the folder out at once, because the passwd entry lies in static storage that a later
    // getpwuid call may overwrite.
    const QString home = QFile::decodeName(entry->pw_dir);
    // With "/" as the real home, a wrong fall back to the root could not be told from the right
    // answer.
    ASSERT_NE(home, "/");
    // The XDG variables have to go as well, or they would supply the folders and the missing HOME
    // would not show.
    for (const char* name : {"HOME", "XDG_CONFIG_HOME", "XDG_STATE_HOME", "XDG_CACHE_HOME", "XDG_DATA_HOME"})
        env.set(name, QByteArray());  // unset
    EXPECT_EQ(SpecialFolders::home().posixPath(), home);
    EXPECT_EQ(SpecialFolders::preferences().posixPath(), home + "/.config/Ferrylark");
    EXPECT_EQ(SpecialFolders::logs().posixPath(), home + "/.local/state/Ferrylark/Logs");
    EXPECT_EQ(SpecialFolders::internetCache().posixPath(), home + "/.cache");
    EXPECT_EQ(SpecialFolders::applicationSupport().posixPath(), home + "/.local/share/Ferrylark");
}

TEST(SpecialFoldersTest, UserDirsFileAndFallbacks) {
    EnvGuard env;
    const FolderItem config = TestEnv::freshFolder("xdgconfig");
    // The fresh folder holds no user-dirs.dirs yet, so the first two answers are the plain
    // defaults below the home folder.
    env.set("XDG_CONFIG_HOME", config.posixPath().toLocal8Bit());
    env.set("XDG_DESKTOP_DIR", QByteArray());
    env.set("XDG_MUSIC_DIR", QByteArray());
    const QString home = SpecialFolders::home().posixPath();
    EXPECT_EQ(SpecialFolders::desktop().posixPath(), home + "/Desktop");
    EXPECT_EQ(SpecialFolders::music().posixPath(), home + "/Music");

    QFile f(config.posixPath() + "/user-dirs.dirs");
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("# written by xdg-user-dirs-update\n"
            "XDG_DESKTOP_DIR=\"$HOME/Schreibtisch\"\n"
            "XDG_MUSIC_DIR=\"/srv/Musik\"\n");
    f.close();
    // The same calls now answer differently, so the file must be read again and not remembered
    // from before. $HOME is expanded, while an absolute entry is taken as it stands.
    EXPECT_EQ(SpecialFolders::desktop().posixPath(), home + "/Schreibtisch");
    EXPECT_EQ(SpecialFolders::music().posixPath(), "/srv/Musik");
    // The environment variable wins over the file, which is why both were unset at the start.
    env.set("XDG_MUSIC_DIR", "/data/Music");
    EXPECT_EQ(SpecialFolders::music().posixPath(), "/data/Music");
}

TEST(SpecialFoldersTest, ApplicationFolderHoldsTheRunningProgram) {
    const FolderItem app = SpecialFolders::applicationFolder();
    ASSERT_FALSE(app.isNull());
    EXPECT_TRUE(app.isDirectory());
    EXPECT_EQ(app.posixPath(), QDir::cleanPath(QCoreApplication::applicationDirPath()));
}
