// The tools window on a real library: the window's bridge links, the bridge and the
// iTunes stand-in (in-process), so what the window counts, asks and removes is what the
// library holds.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <sys/stat.h>
#include <unistd.h>

#include "core/Globals.h"
#include "devices/MediaDevice.h"
#include "itunes/BridgeFixture.h"
#include "itunes_standin/StandInServer.h"
#include "itunes_standin/StandInService.h"
#include "ui/windows/ToolsWindow.h"

namespace {

// Tracks named after their file: "Here" (a plain file), "Gone" (never written), "Locked"
// (mode 000), "Shut" (inside a folder of mode 000) and "Loop" (a link to itself). Only
// Gone's file is absent; the others are there but cannot be read (as root only the loop).
// Plain playlists "Zoe's iPhone Road" (Here, Gone, Locked, Gone), "zoe's iphone gym" and
// "Other"; a smart "Zoe's iPhone Top" the prefix never takes.
class ToolsLibrary : public BridgeFixture {
protected:
    void SetUp() override {
        BridgeFixture::SetUp();
        const QString root = TestEnv::freshFolder(QStringLiteral("toolslibrary")).posixPath();
        const QString media = root + QStringLiteral("/media");
        shut_ = media + QStringLiteral("/shut");
        ASSERT_TRUE(QDir().mkpath(shut_));
        auto write = [](const QString& path) {
            QFile f(path);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write("ID3 data");
        };
        write(media + QStringLiteral("/here.mp3"));
        write(media + QStringLiteral("/locked.mp3"));
        write(shut_ + QStringLiteral("/inside.mp3"));
        ASSERT_EQ(::symlink("loop.mp3", QFile::encodeName(media + QStringLiteral("/loop.mp3")).constData()), 0);
        locked_ = media + QStringLiteral("/locked.mp3");
        ::chmod(QFile::encodeName(locked_).constData(), 0);
        ::chmod(QFile::encodeName(shut_).constData(), 0);

        QString error;
        auto lib = StandInLibrary::open(root + QStringLiteral("/library"), &error);
        ASSERT_TRUE(lib) << error.toStdString();
        auto track = [&](const char* name, const QString& file) {
            return lib->addTrack({media + QLatin1Char('/') + file, {{"name", QString::fromLatin1(name)}}});
        };
        const qint64 here = track("Here", QStringLiteral("here.mp3"));
        const qint64 gone = track("Gone", QStringLiteral("gone.mp3"));
        const qint64 locked = track("Locked", QStringLiteral("locked.mp3"));
        track("Shut", QStringLiteral("shut/inside.mp3"));
        track("Loop", QStringLiteral("loop.mp3"));
        using K = StandInLibrary::Kind;
        const qint64 road = lib->addPlaylist(QStringLiteral("Zoe's iPhone Road"), K::User);
        lib->appendEntries(road, {here, gone, locked, gone});
        lib->addPlaylist(QStringLiteral("zoe's iphone gym"), K::User);
        lib->addPlaylist(QStringLiteral("Zoe's iPhone Top"), K::User, true);
        lib->addPlaylist(QStringLiteral("Other"), K::User);
        service = std::make_shared<StandInService>(std::move(lib));
        AppleScriptEngine::setCurrent(std::make_shared<StandInEngine>(service));
        runStandIn();
        Globals::setITunes(bridge);

        ToolsWindowLinks links = ToolsWindow::bridgeLinks();
        links.confirm = [this](QWidget*, const QString& question) {
            questions << question;
            return answerOk;
        };
        ToolsWindow::setLinks(links);
    }
    void TearDown() override {
        ::chmod(QFile::encodeName(shut_).constData(), 0755);  // so the test folder can go
        ToolsWindow::setLinks({});
        Globals::setSelectedDevice(nullptr);
        Globals::setITunes(nullptr);
        BridgeFixture::TearDown();
    }

    QJsonObject dump() { return service->library().dump(); }
    QStringList names(const char* list, const char* field = "name") {
        QStringList out;
        for (const QJsonValue& v : dump().value(QLatin1String(list)).toArray())
            out << v.toObject().value(QLatin1String(field)).toString();
        return out;
    }
    // The entries of a playlist as track names.
    QStringList entries(const QString& playlist) {
        const QJsonObject d = dump();
        QHash<QString, QString> byPid;
        for (const QJsonValue& t : d.value(QLatin1String("tracks")).toArray())
            byPid.insert(t.toObject().value(QLatin1String("persistentId")).toString(),
                         t.toObject().value(QLatin1String("name")).toString());
        for (const QJsonValue& p : d.value(QLatin1String("playlists")).toArray()) {
            if (p.toObject().value(QLatin1String("name")).toString() != playlist) continue;
            QStringList out;
            for (const QJsonValue& id : p.toObject().value(QLatin1String("trackIds")).toArray())
                out << byPid.value(id.toString());
            return out;
        }
        return {};
    }

    std::shared_ptr<StandInService> service;
    QStringList questions;
    bool answerOk = false;
    QString shut_, locked_;
};

TEST_F(ToolsLibrary, DisconnectedRemovalNamesTheLibrarysCountAndTakesOnlyAbsentFiles) {
    // Cancel first, then OK, on the same library.
    ToolsWindow w;
    w.show();
    const QJsonObject before = dump();
    QTest::mouseClick(w.RemoveDisconnectedButton, Qt::LeftButton);
    ASSERT_EQ(questions.size(), 1);
    EXPECT_TRUE(questions[0].startsWith("Remove 1 disconnected media item from iTunes?")) << questions[0].toStdString();
    EXPECT_EQ(dump(), before);
    EXPECT_TRUE(w.isVisible());
    EXPECT_FALSE(shown().contains("Removing disconnected media items..."));

    answerOk = true;
    QTest::mouseClick(w.RemoveDisconnectedButton, Qt::LeftButton);
    ASSERT_EQ(questions.size(), 2);
    EXPECT_EQ(questions[1], questions[0]);
    EXPECT_FALSE(w.isVisible());
    // Present but unreadable files keep their tracks; Gone leaves its playlist too.
    EXPECT_EQ(names("tracks"), QStringList({"Here", "Locked", "Shut", "Loop"}));
    EXPECT_EQ(entries("Zoe's iPhone Road"), QStringList({"Here", "Locked"}));
    const QStringList texts = shown();
    EXPECT_TRUE(texts.contains("Removing disconnected media items...")) << texts.join('|').toStdString();
    EXPECT_TRUE(texts.contains("1 disconnected items have been removed.")) << texts.join('|').toStdString();

    // Nothing left to remove: the count says so.
    w.show();
    QTest::mouseClick(w.RemoveDisconnectedButton, Qt::LeftButton);
    ASSERT_EQ(questions.size(), 3);
    EXPECT_TRUE(questions[2].startsWith("Remove 0 disconnected media items from iTunes?"));
}

TEST_F(ToolsLibrary, NothingIsRemovedWhenTheCountCannotBeReadOrChangesWhileAsked) {
    ToolsWindow w;
    w.show();
    const QStringList tracks = names("tracks");

    // iTunes not running: no count, no question.
    stopStandIn();
    QTest::mouseClick(w.RemoveDisconnectedButton, Qt::LeftButton);
    EXPECT_TRUE(questions.isEmpty());
    EXPECT_TRUE(shown().contains("The disconnected media items could not be counted, so none were removed."));
    runStandIn();

    // The file of "Here" goes away (its disk unmounted) while the question stands.
    answerOk = true;
    const QString here = dump().value("tracks").toArray().at(0).toObject().value("location").toString();
    ASSERT_TRUE(here.endsWith("/here.mp3"));
    ToolsWindowLinks links = ToolsWindow::links();
    links.confirm = [&](QWidget*, const QString& question) {
        questions << question;
        QFile::rename(here, here + ".away");
        return true;
    };
    ToolsWindow::setLinks(links);
    QTest::mouseClick(w.RemoveDisconnectedButton, Qt::LeftButton);
    ASSERT_EQ(questions.size(), 1);
    EXPECT_TRUE(questions[0].startsWith("Remove 1 disconnected media item from iTunes?"));
    EXPECT_EQ(names("tracks"), tracks);  // neither Here nor Gone
    EXPECT_TRUE(w.isVisible());
    EXPECT_TRUE(shown().contains(
        "The number of disconnected media items changed while you were asked, so none were removed. Please check your "
        "disks and try again."));
}

TEST_F(ToolsLibrary, TheLibraryReadSeesTheSameTracksAsDisconnected) {
    // The read's "missing value" and the tools' count follow one rule.
    const QStringList locations = bridge->TrackProperty_getAll(QStringLiteral("location"), ITunesBridge::kLibrarySource);
    ASSERT_EQ(locations.size(), 6);
    EXPECT_EQ(locations.mid(1).count(QStringLiteral("missing value")), 1);
    EXPECT_EQ(locations.value(2), QStringLiteral("missing value"));
    EXPECT_EQ(bridge->DisconnectedTracks_count(), 1);
    stopStandIn();
    EXPECT_EQ(bridge->DisconnectedTracks_count(), std::nullopt);
}

TEST_F(ToolsLibrary, PrefixCountsMatchTheLibraryAndRemovalTakesOnlyThoseOnOk) {
    struct Case {
        QString prefix, count;
        bool enabled;
    };
    const Case cases[] = {
        {"Zoe's iPhone", "2", true},  // "zoe's iphone gym" too; never the smart one
        {"Other", "1", true},
        {"Nobody", "0", false},
    };
    ToolsWindow w;
    w.show();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.prefix.toStdString());
        w.PrefixField->setText(c.prefix);
        EXPECT_EQ(w.MatchCountLabel->text(), c.count);
        EXPECT_EQ(w.RemoveByPrefixButton->isEnabled(), c.enabled);
    }

    w.PrefixField->setText("Zoe's iPhone");
    const QJsonObject before = dump();
    QTest::mouseClick(w.RemoveByPrefixButton, Qt::LeftButton);
    ASSERT_EQ(questions.size(), 1);
    EXPECT_TRUE(questions[0].startsWith("Remove 2 playlists starting with \"Zoe's iPhone\" from iTunes?"));
    EXPECT_EQ(dump(), before);
    EXPECT_TRUE(w.isVisible());

    answerOk = true;
    QTest::mouseClick(w.RemoveByPrefixButton, Qt::LeftButton);
    EXPECT_FALSE(w.isVisible());
    EXPECT_EQ(names("playlists"), QStringList({"Library", "Zoe's iPhone Top", "Other"}));
    EXPECT_EQ(names("tracks"), QStringList({"Here", "Gone", "Locked", "Shut", "Loop"}));  // no media item goes
    EXPECT_TRUE(shown().contains("2 playlists, starting with \"Zoe's iPhone\", have been removed."));
}

TEST_F(ToolsLibrary, AnEmptyPrefixRemovesNothing) {
    // No device to refill the field from: it stays empty, matches nothing, and neither the
    // window nor the bridge deletes with it.
    ToolsWindow w;
    w.show();
    w.CountPrefixPlaylists();
    EXPECT_EQ(w.PrefixField->text(), "");
    EXPECT_EQ(w.MatchCountLabel->text(), "0");
    EXPECT_FALSE(w.RemoveByPrefixButton->isEnabled());
    answerOk = true;
    const QJsonObject before = dump();
    w.RemoveByPrefixButton_Action();
    EXPECT_TRUE(questions.isEmpty());
    EXPECT_EQ(ToolsWindow::links().playlistsByPrefix(QString(), false), "false");
    EXPECT_EQ(dump(), before);
    EXPECT_TRUE(w.isVisible());
}

}  // namespace
