// AFC file access over the fake: file types, sizes, opening and closing, and the whole-file
// copy into the temporary folder (chunks, short reads, failures that leave nothing behind).
#include "fixtures/simdevice/IOSFixture.h"

#include <QFile>

using namespace MobileDevice;
using MobileDeviceLink::AFCFileType;

namespace {

// Gives each test a connected phone and a fresh output folder. A failed connection is fatal in
// SetUp, so gtest skips the test body and none runs with a null afc.
class AFCFileAccessTest : public IOSFixture {
protected:
    void SetUp() override {
        IOSFixture::SetUp();
        afc = connectPhone();
        ASSERT_TRUE(afc);
        out = TestEnv::freshFolder("afc-out");
    }
    // The bytes repeat every 253, which does not divide the round chunk sizes expected below: byte
    // 100000 is 65, not 0. A lost or doubled chunk therefore changes the contents.
    static QByteArray pattern(int n) {
        QByteArray b(n, Qt::Uninitialized);
        for (int i = 0; i < n; ++i) b[i] = char(i % 253);
        return b;
    }
    // A file that cannot be opened gives the same empty array as an empty one, so the tests check
    // the copy's returned text as well.
    static QByteArray contents(const FolderItem& f) {
        QFile file(f.posixPath());
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
    Ptr afc = nullptr;
    FolderItem out;
};

}  // namespace

TEST_F(AFCFileAccessTest, FileTypeTable) {
    struct Case {
        const char* ifmt;
        bool opensAsDir;
        std::optional<AFCFileType> type;
    } cases[] = {
        {"S_IFREG", false, AFCFileType::Regular},     {"S_IFDIR", true, AFCFileType::Directory},
        {"S_IFBLK", false, AFCFileType::BlockDevice}, {"S_IFCHR", false, AFCFileType::CharDevice},
        {"S_IFIFO", false, AFCFileType::Fifo},        {"S_IFLNK", false, AFCFileType::SymbolicLink},
        {"S_IFLNK", true, AFCFileType::Directory},    {"S_IFMT", false, AFCFileType::TypeMask},
        {"S_IFSOCK", false, AFCFileType::Socket},     {"S_IFWHT", false, std::nullopt},
        {"", false, std::nullopt},
    };
    int n = 0;
    for (const Case& c : cases) {
        // Numbered paths keep the two S_IFLNK rows apart: /t/5 stays a symbolic link, while /t/6
        // opens as a folder and must be reported as Directory.
        const QString path = "/t/" + QString::number(n++);
        store->addEntry(path, c.ifmt, c.opensAsDir);
        const auto info = MobileDeviceLink::GetDeviceFileInfo(afc, path);
        EXPECT_EQ(info.has_value(), c.type.has_value()) << c.ifmt;
        if (info && c.type) { EXPECT_EQ(info->type, *c.type) << c.ifmt << c.opensAsDir; }
        // An entry whose type has no AFCFileType, such as S_IFWHT, counts as not existing although
        // the store holds it.
        EXPECT_EQ(MobileDeviceLink::DeviceFileExists(afc, path), c.type.has_value());
    }
    EXPECT_FALSE(MobileDeviceLink::DeviceFileExists(afc, "/no/such/file"));
    EXPECT_EQ(fake->openIterators(), 0);
}

TEST_F(AFCFileAccessTest, SizeOpenAndClose) {
    store->addFile("/f", pattern(1234));
    EXPECT_EQ(MobileDeviceLink::GetDeviceFileSize(afc, "/f"), 1234u);
    EXPECT_THROW(MobileDeviceLink::GetDeviceFileSize(afc, "/missing"), NilObjectException);
    EXPECT_EQ(MobileDeviceLink::OpenDeviceFile(afc, "/missing", MobileDeviceLink::AFCOpenMode::ReadOnly), -1);
    {
        MobileDeviceLink::DeviceFile file(afc, "/f");
        EXPECT_TRUE(file.isOpen());
        EXPECT_EQ(fake->openFileCount(), 1);
    }
    EXPECT_EQ(fake->openFileCount(), 0);  // closed when it went out of scope
    fake->clearCalls();
    // Handle 0 is turned away before AFCFileRefClose is called, which the cleared call list shows.
    // 4242, never opened here, also gives false but leaves its error code in the log.
    EXPECT_FALSE(MobileDeviceLink::FileHandle_close(afc, 0));
    EXPECT_FALSE(fake->calls().contains("AFCFileRefClose"));
    EXPECT_FALSE(MobileDeviceLink::FileHandle_close(afc, 4242));
    EXPECT_TRUE(newLog().contains("FileHandle_close returned: " + QString::number(ErrInvalidArgument)));
}

TEST_F(AFCFileAccessTest, CopiesWholeFilesInTheirChunks) {
    struct Case {
        int size;
        std::uint64_t firstAsk;
    } cases[] = {{0, 100000}, {500, 100000}, {5000000, 500000}, {20000000, 1000000}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size);
        const QString path = "/iTunes_Control/Music/F00/" + QString::number(c.size) + ".m4a";
        const QByteArray bytes = pattern(c.size);
        store->addFile(path, bytes);
        const FolderItem target = out.child(QString::number(c.size) + ".m4a");
        // The list of reads grows over all cases, so this count cuts off those of the earlier
        // ones.
        const int before = int(fake->readsAsked().size());
        EXPECT_EQ(MobileDeviceLink::MediaItem_copyFromDevice(afc, path, target, true), "copied");
        EXPECT_EQ(contents(target), bytes);
        const auto asked = fake->readsAsked().mid(before);
        ASSERT_FALSE(asked.isEmpty());
        EXPECT_EQ(asked.first(), c.firstAsk);
        // The first read asks for 100000 and gets the 500 bytes there are; the second asks for
        // 500, finds the end of the file and finishes the copy.
        if (c.size == 500) { EXPECT_EQ(asked, (QList<std::uint64_t>{100000, 500})); }
        EXPECT_EQ(fake->openFileCount(), 0);
    }
}

TEST_F(AFCFileAccessTest, ShortReadsKeepEveryByte) {
    const QByteArray bytes = pattern(250000);
    store->addFile("/short", bytes);
    // At 7000 bytes a read, 250000 bytes take at least 36 reads, so the copy must write the count
    // it received, not the one it asked for.
    fake->setReadLimit(7000);
    const FolderItem target = out.child("short");
    EXPECT_EQ(MobileDeviceLink::MediaItem_copyFromDevice(afc, "/short", target, true), "copied");
    EXPECT_EQ(contents(target), bytes);
}

TEST_F(AFCFileAccessTest, FailuresLeaveNoTargetAndNoOpenFile) {
    store->addFile("/f", pattern(300000));
    const FolderItem existing = out.child("existing");
    {
        QFile f(existing.posixPath());
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("keep");
    }
    EXPECT_EQ(MobileDeviceLink::MediaItem_copyFromDevice(afc, "/missing", out.child("m"), true),
              "Error: File does not exist: /missing");
    // Without overwrite an existing target is refused before it is truncated, so "keep" survives.
    EXPECT_EQ(MobileDeviceLink::MediaItem_copyFromDevice(afc, "/f", existing, false), "Error: File exists");
    EXPECT_EQ(contents(existing), "keep");
    EXPECT_EQ(MobileDeviceLink::MediaItem_copyFromDevice(afc, "/f", FolderItem(), true), "Error copying file (1).");

    fake->failRead(2, -77);
    const FolderItem target = out.child("broken");
    // The code set for the failing read comes back in the text, and the target is removed and the
    // device file closed all the same.
    EXPECT_EQ(MobileDeviceLink::MediaItem_copyFromDevice(afc, "/f", target, true), "Error: Buffer write failure: -77");
    EXPECT_FALSE(target.exists());
    EXPECT_EQ(fake->openFileCount(), 0);

    // An existing target with overwrite is replaced.
    fake->failRead(0, 0);
    EXPECT_EQ(MobileDeviceLink::MediaItem_copyFromDevice(afc, "/f", existing, true), "copied");
    // 300000 and not 300004: the new bytes replace "keep" instead of following it.
    EXPECT_EQ(contents(existing).size(), 300000);
}
