#include <gtest/gtest.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <sys/stat.h>
#include <unistd.h>

#include "core/Paths.h"
#include "itunes_standin/StandInApp.h"
#include "itunes_standin/StandInFixture.h"
#include "platform/AppleScriptSources.h"
#include "platform/defaults/Defaults.h"

namespace {

// Records path, size and modification time for everything below the folder, hidden entries
// included, so a rewritten file or a new side file shows up as a difference. The result is sorted
// because QDirIterator promises no order.
QStringList listing(const QString& folder) {
    QStringList out;
    QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        out << it.filePath() + "@" + QString::number(it.fileInfo().size()) + "@" +
                   QString::number(it.fileInfo().lastModified().toMSecsSinceEpoch());
    }
    out.sort();
    return out;
}

TEST(StandInLibrary, IdsAreNeverReusedAndPersistentIdsAreSixteenHexDigits) {
    StandInFixture f("ids");
    auto& lib = f.service->library();
    EXPECT_EQ(lib.removeDisconnected(), 1);  // t3, the highest track id, is gone
    const qint64 fresh = lib.addTrack({f.fileA, {{"name", QString("again")}}});
    EXPECT_GT(fresh, f.other);  // above every id ever given, tracks and playlists alike
    // Removing a playlist must not free its id either, so the next one still has to lie above
    // `fresh`.
    lib.removePlaylists({f.other});
    EXPECT_GT(lib.addPlaylist("x", StandInLibrary::Kind::User), fresh);
    const QRegularExpression hex("^[0-9A-F]{16}$");
    for (qint64 id : lib.trackIds())
        EXPECT_TRUE(hex.match(*lib.propertyText(id, *TrackProperties::find("persistent id"))).hasMatch());
    for (const auto& p : lib.playlists()) EXPECT_TRUE(hex.match(p.persistentId).hasMatch()) << p.name.toStdString();
}

TEST(StandInLibrary, PlaylistEntriesListTheirTracksPersistentIdsInOrder) {
    // Tracks and playlists share one id counter: tracks made after many playlists have
    // ids far apart from their count, and are found another way.
    for (const int playlistsFirst : {0, 1100}) {
        const QString folder =
            TestEnv::freshFolder(QStringLiteral("entries%1").arg(playlistsFirst)).posixPath() + "/lib";
        QString error;
        auto lib = StandInLibrary::open(folder, &error);
        ASSERT_TRUE(lib) << error.toStdString();
        // Groups all the additions, up to 1100 playlists, into one transaction instead of
        // committing each by itself.
        lib->begin();
        for (int k = 0; k < playlistsFirst; ++k) lib->addPlaylist(QString::number(k), StandInLibrary::Kind::User);
        // An empty path makes a track without a file; this test needs only its ids.
        const qint64 a = lib->addTrack({QString(), {{"name", QString("a")}}});
        const qint64 b = lib->addTrack({QString(), {{"name", QString("b")}}});
        lib->addPlaylist("none", StandInLibrary::Kind::User);
        const qint64 mixed = lib->addPlaylist("mixed", StandInLibrary::Kind::User);
        const qint64 single = lib->addPlaylist("single", StandInLibrary::Kind::User);
        lib->appendEntries(mixed, {b, a, b});
        lib->appendEntries(single, {a});
        lib->commit();
        const auto pidOf = [&](qint64 id) { return *lib->propertyText(id, *TrackProperties::find("persistent id")); };
        const auto texts = lib->entryPersistentIdTexts();
        // Stops here on a wrong size, because the lines below index both elements.
        ASSERT_EQ(texts.size(), 2u) << playlistsFirst;  // "none" has no entries
        EXPECT_EQ(texts[0].first, mixed);
        // The track b is entered twice and must appear twice, with single spaces between the ids
        // and none at the ends.
        EXPECT_EQ(texts[0].second, pidOf(b) + " " + pidOf(a) + " " + pidOf(b));
        EXPECT_EQ(texts[1].first, single);
        EXPECT_EQ(texts[1].second, pidOf(a));
    }
}

TEST(StandInLibrary, OnlyAnAbsentFileMakesATrackDisconnected) {
    const QString dir = TestEnv::freshFolder("absent").posixPath();
    QFile file(dir + "/there.mp3");
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    // The folder is closed with mode 0 only after the file inside has been written, as an ordinary
    // user could not create it afterwards. The mode is put back at the end so that the folder can
    // be cleaned up.
    QDir().mkpath(dir + "/shut");
    QFile inside(dir + "/shut/inside.mp3");
    ASSERT_TRUE(inside.open(QIODevice::WriteOnly));
    inside.close();
    ::chmod(QFile::encodeName(dir + "/shut").constData(), 0);
    // A link that points to itself fails to resolve with an error other than "not found", which is
    // what sets it apart from the dangling link below.
    ASSERT_EQ(::symlink("loop.mp3", QFile::encodeName(dir + "/loop.mp3").constData()), 0);
    ASSERT_EQ(::symlink("nowhere.mp3", QFile::encodeName(dir + "/dangling.mp3").constData()), 0);
    // Each pair holds a path and whether it must count as absent. Only a path that leads to
    // nothing does; a lookup that fails for another reason counts as present, so a track is not
    // dropped merely because its file is out of reach.
    const std::pair<QString, bool> cases[] = {
        {"", true},                          // a track without a file
        {dir + "/there.mp3", false},
        {dir + "/gone.mp3", true},
        {dir + "/gone/inner.mp3", true},
        {dir + "/there.mp3/inner.mp3", true},  // a file where a folder should be
        {dir + "/dangling.mp3", true},       // its link leads nowhere
        {dir + "/loop.mp3", false},          // cannot be resolved, but is there
        {dir + "/shut/inside.mp3", false},   // cannot be reached (unless root), but is there
    };
    for (const auto& [path, absent] : cases) EXPECT_EQ(StandInLibrary::fileAbsent(path), absent) << path.toStdString();
    ::chmod(QFile::encodeName(dir + "/shut").constData(), 0755);
}

TEST(StandInLibrary, DisconnectedTracksGoAllAtOnceOrNotAtAll) {
    StandInFixture f("atonce");
    auto& lib = f.service->library();
    // This file is never created, so together with t3 there are two disconnected tracks, and this
    // one has the higher id.
    const qint64 t4 = lib.addTrack({f.folder + "/elsewhere/d.mp3", {{"name", QString("Delta")}}});
    lib.appendEntries(f.mix, {t4});
    EXPECT_EQ(lib.countDisconnected(), 2);

    // The second deletion fails: the first one must not stay.
    {
        // A second connection to the same database, kept in its own scope so that it is gone
        // before the library is used again.
        SqliteDb other;
        ASSERT_TRUE(other.open(lib.folder() + "/" + StandInLibrary::kDatabaseName, SqliteDb::Mode::ReadWrite));
        // The trigger refuses only the row named Delta, so deleting t3 can succeed first and then
        // has to be rolled back.
        ASSERT_TRUE(other.exec("CREATE TRIGGER refuse BEFORE DELETE ON tracks WHEN old.name = 'Delta' "
                               "BEGIN SELECT RAISE(ABORT, 'refused'); END;"))
            << other.error().message.toStdString();
    }
    // The dump covers the tracks as well as the playlists' entries, so comparing it also catches
    // entries lost without their track.
    const QJsonObject before = lib.dump();
    EXPECT_EQ(lib.removeDisconnected(), -1);
    EXPECT_EQ(lib.dump(), before);
    AppleScriptRequest r;
    r.handler = "RemoveDisconnectedTracks";
    r.params = {""};
    // The same failure seen through the handler: the library's -1 reaches the caller as error -50,
    // not as a count.
    EXPECT_EQ(f.service->handle(r).error, -50);
    EXPECT_EQ(lib.dump(), before);

    {
        SqliteDb other;
        ASSERT_TRUE(other.open(lib.folder() + "/" + StandInLibrary::kDatabaseName, SqliteDb::Mode::ReadWrite));
        ASSERT_TRUE(other.exec("DROP TRIGGER refuse;"));
    }
    // Only the handler name changes; the single empty parameter is kept from the request above.
    r.handler = "CountDisconnectedTracks";
    EXPECT_EQ(f.service->handle(r).result, "2");
    EXPECT_EQ(lib.removeDisconnected(), 2);
    EXPECT_EQ(lib.countDisconnected(), 0);
    // The mix held t2, t3, t1, t2, t4. Removing t3 and t4 takes their entries out and leaves the
    // others in order, with the repeat of t2.
    EXPECT_EQ(lib.entries(f.mix), std::vector<qint64>({f.t2, f.t1, f.t2}));
}

TEST(StandInLibrary, ANewLibraryHoldsOnlyLibraryPlaylistOneAndNamesItsMediaFolder) {
    const QString folder = TestEnv::freshFolder("newlib").posixPath() + "/lib";
    QString error;
    auto lib = StandInLibrary::open(folder, &error);
    ASSERT_TRUE(lib) << error.toStdString();
    const auto lists = lib->playlists();
    ASSERT_EQ(lists.size(), 1u);
    EXPECT_EQ(lists[0].name, "Library");
    EXPECT_EQ(lists[0].kind, StandInLibrary::Kind::Library);
    QFile xml(folder + "/iTunes Library.xml");
    ASSERT_TRUE(xml.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(xml.readAll());
    // Read the way the media-folder lookup reads it: the text between the two markers.
    const QString open = "<key>Music Folder</key><string>";
    const int at = text.indexOf(open);
    // indexOf gives -1 when the marker is missing, and the text cut out below would then be
    // meaningless.
    ASSERT_GE(at, 0);
    const QString url = text.mid(at + open.size()).section("</string>", 0, 0);
    EXPECT_EQ(Paths::urlToPosix(url), folder + "/iTunes Media");
    EXPECT_TRUE(QFileInfo(folder + "/iTunes Media").isDir());
}

TEST(StandInLibrary, AnUnreadableLibraryIsLeftUntouched) {
    const QString folder = TestEnv::freshFolder("broken").posixPath();
    QFile db(folder + "/" + StandInLibrary::kDatabaseName);
    ASSERT_TRUE(db.open(QIODevice::WriteOnly));
    // These bytes lack the header an SQLite file starts with, so the file exists but cannot be
    // read as a database.
    db.write(QByteArray(4096, 'x'));
    db.close();
    // Taken after the file is closed, so its size and time are final. An equal listing afterwards
    // also shows that no journal or media folder was left behind.
    const QStringList before = listing(folder);
    QString error;
    EXPECT_FALSE(StandInLibrary::open(folder, &error));
    EXPECT_FALSE(error.isEmpty());
    EXPECT_EQ(listing(folder), before);
}

TEST(StandInAddMediaFile, CopiesOutsideFilesIntoTheMediaFolderAndRepliesInFieldOrder) {
    StandInFixture f("add");
    StandInEngine engine(f.service);
    AppleScript s(std::make_shared<StandInEngine>(f.service));
    s.Compile(AppleScriptSources::addMediaFile());
    const QString colon = Paths::posixToColon(f.fileA, false);
    s.ExecuteEvent("AddMediaFile", {colon});
    ASSERT_EQ(s.Lasterror(), 0);
    const QString reply = s.ResultDisplayString();
    // 43 fields, each "*key:value*endMarker*" LF, in the fixed order.
    const QStringList keys{"debugMsg", "id", "location", "name", "artist", "album", "genre", "bit rate", "time",
                           "album artist", "album rating", "bpm", "category", "comment", "composer", "played date",
                           "skipped date", "description", "long description", "episode ID", "disc number",
                           "episode number", "disc count", "EQ", "grouping", "played count", "rating", "bookmarkable",
                           "season number", "show", "skipped count", "shufflable", "sort album", "sort album artist",
                           "sort artist", "sort composer", "sort name", "sort show", "start", "finish",
                           "track number", "track count", "year"};
    // Every field ends with the marker, the last one too, so 43 fields split into 44 parts, the
    // final one empty.
    QStringList fields = reply.split("*endMarker*\n");
    ASSERT_EQ(fields.size(), 44) << reply.toStdString();
    EXPECT_EQ(fields.last(), "");
    for (int i = 0; i < keys.size(); ++i) EXPECT_TRUE(fields[i].startsWith("*" + keys[i] + ":")) << i;
    EXPECT_TRUE(fields[0].startsWith("*debugMsg:\nstart1"));
    // Skips the four characters of "*id:" to reach the number.
    const qint64 id = fields[1].mid(4).toLongLong();
    EXPECT_GT(id, f.other);
    const QString stored = f.service->library().filePath(id);
    EXPECT_TRUE(Paths::isInside(stored, f.service->library().mediaFolder())) << stored.toStdString();
    EXPECT_TRUE(QFile::exists(f.fileA));  // the added file stays where it was
    EXPECT_EQ(fields[2], "*location:" + Paths::posixToColon(stored, false));
    // The fixture's file holds only "ID3 data", too short for a tag header, so the name comes from
    // the file name a.mp3 without its extension.
    EXPECT_EQ(fields[3], "*name:a");
    EXPECT_EQ(fields[31], "*shufflable:true");

    // The same stored file again is the same track; a file inside the media folder is not copied.
    s.ExecuteEvent("AddMediaFile", {Paths::posixToColon(stored, false)});
    EXPECT_TRUE(s.ResultDisplayString().contains("*id:" + QString::number(id) + "*endMarker*"));
}

TEST(StandInAddMediaFile, NamesTheTrackFromTheFilesTags) {
    StandInFixture f("addtags");
    // The lengths are given because the literals contain zero bytes. Each has four size bytes, two
    // flag bytes and the text behind its encoding byte, so "Stale" has size 6 and the literal is 4
    // + 2 + 6 = 12 bytes long.
    const QByteArray frames = QByteArray("TIT2") + QByteArray("\x00\x00\x00\x06\x00\x00\x00Stale", 12) +
                              QByteArray("TPE1") + QByteArray("\x00\x00\x00\x04\x00\x00\x00Old", 10);
    QByteArray file = QByteArray("ID3\x03\x00\x00\x00\x00\x00", 10);
    // The frames take 16 + 14 = 30 bytes. That is below 128, so the last of the four synchsafe
    // size bytes can hold it alone.
    file[9] = char(frames.size());
    file += frames + "mp3 audio";
    const QString path = TestEnv::writeFile("tagged/t.mp3", file).posixPath();
    AppleScript s(std::make_shared<StandInEngine>(f.service));
    s.Compile(AppleScriptSources::addMediaFile());
    s.ExecuteEvent("AddMediaFile", {Paths::posixToColon(path, false)});
    EXPECT_TRUE(s.ResultDisplayString().contains("*name:Stale*endMarker*\n*artist:Old*endMarker*\n"))
        << s.ResultDisplayString().toStdString();
}

TEST(StandInAddMediaFile, TakesOnlyExistingRegularFiles) {
    StandInFixture f("addbad");
    const QString dir = QFileInfo(f.fileA).absolutePath();
    // The link leads to a file that exists, so refusing it shows that the link itself is examined
    // and not its target.
    QFile::link(f.fileA, dir + "/link.mp3");
    AppleScript s(std::make_shared<StandInEngine>(f.service));
    s.Compile(AppleScriptSources::addMediaFile());
    const int before = f.service->library().trackCount();
    for (const QString& posix : {f.fileC, dir, dir + "/link.mp3"}) {
        const QString colon = Paths::posixToColon(posix, false);
        s.ExecuteEvent("AddMediaFile", {colon});
        // The failure comes back as result text, not as a script error. Both %1 places take the
        // same colon path, since arg() replaces every occurrence of the lowest marker.
        EXPECT_EQ(s.ResultDisplayString(),
                  QString::fromUtf8("errorASmainMIa(ali)(%1)(File %1 wasn’t found.: -43)").arg(colon));
    }
    EXPECT_EQ(f.service->library().trackCount(), before);
}

TEST(StandInDump, PrintsTheContractFormAndWritesNothing) {
    StandInFixture f("dump");
    auto& lib = f.service->library();
    // Only the played date is set, so the skipped date can show how an unset date is printed,
    // namely as null.
    lib.setStored(f.t1, *TrackProperties::find("played date"), QString("2011.06.06 13:45:23"));
    const QJsonObject root = lib.dump();
    const QJsonArray tracks = root["tracks"].toArray();
    ASSERT_EQ(tracks.size(), 3);
    const QJsonObject a = tracks[0].toObject();
    EXPECT_EQ(a["name"].toString(), "Alpha");
    EXPECT_EQ(a["bit rate"].toInt(), 256);
    // toInt() alone does not show that the value was written as a JSON number, so the type is
    // checked too.
    EXPECT_TRUE(a["bit rate"].isDouble());
    EXPECT_EQ(a["played date"].toString(), "2011.06.06 13:45:23");
    EXPECT_TRUE(a["skipped date"].isNull());
    EXPECT_EQ(a["location"].toString(), f.fileA);
    EXPECT_EQ(a["persistentId"].toString().size(), 16);
    EXPECT_FALSE(a.contains("persistent id"));
    EXPECT_TRUE(tracks[2].toObject()["location"].isNull());  // its file is gone
    const QJsonArray lists = root["playlists"].toArray();
    QStringList kinds;
    for (const auto& v : lists) kinds << v.toObject()["kind"].toString();
    // The playlists come in the order they were made, after the built-in library one. The smart
    // playlist has kind "user" and is told apart by its own flag.
    EXPECT_EQ(kinds, (QStringList{"library", "folder", "user", "user", "special", "user"}));
    const QJsonObject mix = lists[2].toObject();
    EXPECT_EQ(mix["name"].toString(), "Mix");
    // The parent is named by the folder's persistent id, not by its numeric id.
    EXPECT_EQ(mix["parentId"].toString(), lists[1].toObject()["persistentId"].toString());
    EXPECT_TRUE(lists[1].toObject()["parentId"].isNull());
    EXPECT_TRUE(lists[3].toObject()["smart"].toBool());
    const QJsonArray ids = mix["trackIds"].toArray();
    ASSERT_EQ(ids.size(), 4);
    EXPECT_EQ(ids[0], ids[3]);  // order and repeats kept
    // The third entry of the mix is t1, the track called Alpha.
    EXPECT_EQ(ids[2].toString(), a["persistentId"].toString());
    // The library's playlist lists all three tracks, including the one whose file is missing.
    EXPECT_EQ(lists[0].toObject()["trackIds"].toArray().size(), 3);

    // The program's --dump reads the library the defaults name, read-only.
    Defaults::setValue("com.apple.iapps", "iTunesRecentDatabases",
                       QStringList{Paths::posixToUrl(lib.xmlPath(), false)});
    const QStringList before = listing(lib.folder());
    const QJsonObject printed = QJsonDocument::fromJson(StandInApp::dumpJson()).object();
    EXPECT_EQ(printed["tracks"].toArray().size(), 3);
    EXPECT_EQ(listing(lib.folder()), before);
    Defaults::remove("com.apple.iapps", "iTunesRecentDatabases");
}

TEST(StandInPlayer, PositionFollowsTheClockAndStopsAtTheFinish) {
    qint64 now = 0;
    // The player asks this function for the time, and the reference lets the test move time by
    // assigning to `now`.
    StandInPlayer p([&now] { return now; });
    EXPECT_EQ(p.state(), StandInPlayer::State::Stopped);
    // Finish 240 and start 60, begun at time 0: ten seconds later the position is 60 + 10 = 70.
    p.play(1, 2, 240.0, 60.0);
    now = 10'000;
    EXPECT_DOUBLE_EQ(p.position(), 70.0);
    p.pause();
    // Ten more seconds pass while paused, and the position must not move.
    now = 20'000;
    EXPECT_DOUBLE_EQ(p.position(), 70.0);
    EXPECT_EQ(p.state(), StandInPlayer::State::Paused);
    p.play(1, 2, 240.0, 230.0);
    // Play began again at 20 seconds from position 230, so 11 seconds later it would be at 241,
    // past the finish of 240. Reading the state is enough to find it stopped.
    now = 31'000;
    EXPECT_EQ(p.state(), StandInPlayer::State::Stopped);
}

}  // namespace
