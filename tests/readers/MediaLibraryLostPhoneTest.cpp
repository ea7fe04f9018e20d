// The phone's connection lost while its media library's side files are copied: only a
// "not found" answer means the phone has no such file, so a lost connection keeps its red
// line (the -wal's, and the -shm's that can no longer be reached), and the read goes on
// with what was copied.
#include "fixtures/medialibrary/MediaLibraryTestFixture.h"

using namespace mltest;
namespace MLF = MediaLibraryFixture;

TEST_F(MediaLibraryTest, AConnectionLostWhileASideFileIsCopiedKeepsItsRedLine) {
    const QString lost =
        QStringLiteral("Error: Buffer write failure: ") + QString::number(MobileDevice::ErrNotConnected);
    const QString shmUnreached =
        QStringLiteral("Error reading(85sh): Error: File does not exist: ") + MLF::kDevicePath + QStringLiteral("-shm");
    const struct Case {
        const char* what;
        int lostInFile;  // the file (in copy order, from 1) during whose copy the phone goes
        QStringList copied;
        QStringList red;
        QStringList names;
    } cases[] = {
        {"during the -wal", 2, {}, {QStringLiteral("Error reading(85wa): ") + lost, shmUnreached}, {"In main"}},
        {"during the -shm", 3, {"-wal"}, {QStringLiteral("Error reading(85sh): ") + lost}, {"In main", "Only in log"}},
    };
    const QString work =
        TestEnv::freshFolder(QStringLiteral("lost")).child(QStringLiteral("MediaLibrary.sqlitedb")).posixPath();
    const auto files =
        MLF::withWal(work, itemSql(1, 1, QStringLiteral("In main")), itemSql(2, 1, QStringLiteral("Only in log")));
    ASSERT_EQ(files.keys(), QStringList({"", "-shm", "-wal"}));
    // Reads come in small pieces, so the phone can go in the middle of a file.
    const std::uint64_t piece = 512;
    ASSERT_GT(std::uint64_t(files.value(QStringLiteral("-wal")).size()), 2 * piece);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A phone of its own each time: the one before has gone.
        reader.reset();
        device.reset();
        Globals::setSelectedDevice(nullptr);
        MediaDevice::Devices.clear();
        MobileDeviceLink::resetForTests();
        fake = std::make_shared<MobileDevice::FakeMobileDevice>();
        MobileDevice::setCurrentProvider(fake);
        launch();
        MobileDevice::ModelDevice model = phone(0);
        model.values[QStringLiteral("ProductVersion")] = QStringLiteral("6.1.6");
        for (auto it = files.begin(); it != files.end(); ++it) store->addFile(MLF::kDevicePath + it.key(), it.value());
        fake->setReadLimit(piece);
        MobileDevice::FakeMobileDevice* provider = fake.get();
        int filesRead = 0;
        fake->onRead([provider, &filesRead, &c](int readNumber) {
            if (readNumber == 1) ++filesRead;
            // The second piece of the file is the last that comes.
            if (filesRead == c.lostInFile && readNumber == 2) provider->detach(provider->attachedHandles().value(0));
        });
        fake->attach(model);
        ASSERT_EQ(MediaDevice::Devices.size(), 1u);
        reader = std::make_shared<MediaLibraryReader>();
        useDevice(listed(0));
        Logger::resetForTests();
        Logger::setOnlineCheck([] { return true; });
        Logger::setReportSender([](const QString&) {});
        grid.rows.clear();

        ASSERT_TRUE(reader->DB_copyFromDevice());
        EXPECT_TRUE(fake->attachedHandles().isEmpty()) << "the phone never went";
        const FolderItem folder = TestEnv::constants().tempFolder.child(device->UniqueDeviceID());
        for (const QString& s : {QStringLiteral("-wal"), QStringLiteral("-shm")})
            EXPECT_EQ(folder.child(QStringLiteral("MediaLibrary.sqlitedb") + s).exists(), c.copied.contains(s))
                << s.toStdString();
        read();
        EXPECT_EQ(names(), c.names);
        EXPECT_EQ(gridLines(red()), c.red);
        for (const QString& text : c.red) EXPECT_TRUE(queuedTexts().contains(text)) << text.toStdString();
        EXPECT_EQ(reader->lastFailure(), c.red.last());
        EXPECT_EQ(reader->readFailure(), QString());
        fake->onRead({});
    }
}
