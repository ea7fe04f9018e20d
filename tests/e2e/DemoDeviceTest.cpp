// make_demo_device: the demonstration phone reads as the program reads a phone, and its
// files are the songs the library names.
#include <gtest/gtest.h>

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QProcess>

#include "RoadSupport.h"
#include "readers/DeviceFolderSetup.h"
#include "devices/MediaDevice.h"
#include "model/MediaItem.h"
#include "model/Playlist.h"

namespace {

// The exit code starts at -1, so a run that never ended normally can be told apart from any code
// the tests expect.
struct ToolResult {
    int exitCode = -1;
    QString output;
};

// Runs the tool to its end and collects what it printed. An empty workingDir leaves the tool in
// the test's own working directory.
ToolResult makeDemoDevice(const QString& folder, const QString& workingDir = QString()) {
    QProcess p;
    if (!workingDir.isEmpty()) p.setWorkingDirectory(workingDir);
    p.start(E2E::binaryDir() + QStringLiteral("/make_demo_device"), {folder});
    ToolResult r;
    // This is also false when the program could not be started, so a missing binary gives -1 and
    // empty output, just as a run over 60 seconds does.
    if (!p.waitForFinished(60000)) {
        p.kill();
        // Waits for the killed process to be gone before the QProcess is destroyed.
        p.waitForFinished();
        return r;
    }
    // After a crash exitCode() means nothing, so -1 stands in for it.
    r.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    r.output = QString::fromUtf8(p.readAllStandardOutput() + p.readAllStandardError());
    return r;
}

// The text of one ID3v2.3 frame written by the demonstration (UTF-16 little-endian with BOM).
QString id3Text(const QByteArray& file, const char* id) {
    // Takes the first match of the four letters and accepts it only near the start, so the same
    // bytes deep in the audio do not count as a frame.
    const int at = file.indexOf(QByteArray(id, 4));
    if (at < 0 || at > 4096) return QString();
    // The size is four plain big-endian bytes and does not count the 10-byte frame header.
    const int size = (quint8(file[at + 4]) << 24) | (quint8(file[at + 5]) << 16) | (quint8(file[at + 6]) << 8) | quint8(file[at + 7]);
    // Skips the header, then one encoding byte and the two-byte BOM. For the title "Hi" the size
    // is 1 + 2 + 4 = 7, which leaves 4 bytes of body, or 2 UTF-16 units.
    const QByteArray body = file.mid(at + 10 + 3, size - 3);
    return QString::fromUtf16(reinterpret_cast<const char16_t*>(body.constData()), body.size() / 2);
}

// Paths keep their leading slash, as in "/device.json", and are sorted because QDirIterator
// promises no order. Expected lists must have the same form.
QStringList filesBelow(const QString& folder) {
    QStringList out;
    QDirIterator it(folder, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) out << it.next().mid(folder.size());
    out.sort();
    return out;
}

TEST_F(EndToEnd, DemoPhoneReadsAsAPhoneWithItsSongsAndPlaylists) {
    E2E::IsolatedUser user;
    const QString root = user.simulatedDevices();
    // Written twice: the second run replaces the first phone and leaves nothing of it.
    ASSERT_EQ(makeDemoDevice(root).exitCode, 0);
    // Holds paths only, so the later comparison shows that the same files exist, not that their
    // bytes are equal.
    const QStringList first = filesBelow(root);
    const ToolResult again = makeDemoDevice(root);
    ASSERT_EQ(again.exitCode, 0) << qPrintable(again.output);
    EXPECT_TRUE(again.output.contains(QStringLiteral("FERRYLARK_SIMULATED_DEVICES=") + root)) << qPrintable(again.output);
    EXPECT_EQ(filesBelow(root), first);
    // Written aside and moved in whole: nothing of the writing is left beside the phone.
    EXPECT_EQ(QDir(root).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot),
              QStringList{QStringLiteral("demo-iphone")});
    // The command it prints starts the program built beside it, from where it was run.
    const QString buildParent = QFileInfo(E2E::binaryDir()).absolutePath();
    const ToolResult fromTop = makeDemoDevice(root, buildParent);
    ASSERT_EQ(fromTop.exitCode, 0) << qPrintable(fromTop.output);
    // The trailing space ends the folder path, so what follows it on that line is the command.
    const QString lead = QStringLiteral("FERRYLARK_SIMULATED_DEVICES=") + root + QLatin1Char(' ');
    const int at = fromTop.output.indexOf(lead);
    ASSERT_GE(at, 0) << qPrintable(fromTop.output);
    const QString command = fromTop.output.mid(at + lead.size()).section(QLatin1Char('\n'), 0, 0).trimmed();
    // The command is relative to the working directory: with binaries in /x/build and a run from
    // /x it must be "build/ferrylark".
    EXPECT_EQ(command, QFileInfo(E2E::binaryDir()).fileName() + QStringLiteral("/ferrylark"));
    const QFileInfo program(QDir(buildParent).filePath(command));
    EXPECT_TRUE(program.isFile() && program.isExecutable()) << qPrintable(command);
    const QString phone = root + QStringLiteral("/demo-iphone");

    QString error;
    auto device = DeviceFolderSetup::open(DeviceLayer::program(), phone, &error);
    ASSERT_TRUE(device) << qPrintable(error);
    const auto read = DeviceFolderSetup::read(device, FolderItem(user.path(QStringLiteral("readtemp"))));
    ASSERT_TRUE(read.ok) << qPrintable(read.failure);
    EXPECT_EQ(device->DeviceName(), QStringLiteral("Demo iPhone"));
    EXPECT_EQ(read.items, 12);
    EXPECT_EQ(read.playlists, 3);

    // Every song: music, a file on the phone of the size the library says, whose tag
    // names the same title, artist and album.
    QStringList mediaFiles;
    for (const auto& item : device->MediaItemsSnapshot()) {
        SCOPED_TRACE(item->name.toStdString());
        EXPECT_EQ(item->mediaKind, 1);
        const QString local = phone + QStringLiteral("/afc/") + item->sourcePath;
        const QByteArray bytes = E2E::readAll(local);
        ASSERT_FALSE(bytes.isEmpty()) << qPrintable(local);
        // Stored relative to the phone folder, the form filesBelow returns. Two items sharing one
        // file would appear twice here and fail the comparison below.
        mediaFiles << QStringLiteral("/afc/") + item->sourcePath;
        EXPECT_EQ(static_cast<quint64>(bytes.size()), item->size);
        EXPECT_TRUE(bytes.startsWith("ID3\x03"));
        EXPECT_EQ(id3Text(bytes, "TIT2"), item->name);
        EXPECT_EQ(id3Text(bytes, "TPE1"), item->artist);
        EXPECT_EQ(id3Text(bytes, "TALB"), item->album);
        EXPECT_FALSE(item->artist.isEmpty());
        EXPECT_FALSE(item->album.isEmpty());
    }
    // Nothing on the phone but its library and the songs.
    QStringList expected = mediaFiles;
    // The comparison is exact, so the database's -wal and -shm companions have to be listed too.
    for (const char* f : {"/afc/iTunes_Control/iTunes/MediaLibrary.sqlitedb", "/afc/iTunes_Control/iTunes/MediaLibrary.sqlitedb-wal",
                          "/afc/iTunes_Control/iTunes/MediaLibrary.sqlitedb-shm", "/device.json"})
        expected << QString::fromLatin1(f);
    expected.sort();
    EXPECT_EQ(filesBelow(phone), expected);

    QStringList names;
    int smart = 0;
    for (const auto& playlist : device->PlaylistsSnapshot()) {
        // Category entries sit in the same snapshot but are not among the three playlists checked
        // by name.
        if (Playlist::isCategoryKey(playlist->itemKey)) continue;
        names << playlist->name.get();
        smart += playlist->isSmart ? 1 : 0;
        EXPECT_FALSE(playlist->entries.empty()) << qPrintable(playlist->name.get());
    }
    // Order counts here as well as the names.
    EXPECT_EQ(names, (QStringList{"Road Trip", "Quiet Evening", "Top Rated"}));
    EXPECT_EQ(smart, 1);
    // Drops the test's own hold on the device before the setup is released.
    device.reset();
    DeviceFolderSetup::release();
}

TEST_F(EndToEnd, DemoPhoneLeavesAFolderOfTheSameNameThatIsNoPhoneAlone) {
    E2E::IsolatedUser user;
    const QString root = user.simulatedDevices();
    QDir().mkpath(root + QStringLiteral("/demo-iphone"));
    QFile keep(root + QStringLiteral("/demo-iphone/notes.txt"));
    ASSERT_TRUE(keep.open(QIODevice::WriteOnly));
    keep.write("mine");
    // Closing flushes the text to disk before another process looks at the folder.
    keep.close();
    const ToolResult r = makeDemoDevice(root);
    // Exactly 1 means the tool itself refused; a crash or timeout would give -1.
    EXPECT_EQ(r.exitCode, 1) << qPrintable(r.output);
    EXPECT_EQ(filesBelow(root), QStringList{"/demo-iphone/notes.txt"});
}

}  // namespace
