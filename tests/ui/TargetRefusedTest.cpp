// A folder target that is not there when it is chosen. The target in use, the list and the
// count line agree whatever the folder answered; Transfer never copies into one target
// measured against another's marks, so a folder that comes back gets nothing twice.
#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>
#include <QPushButton>
#include <QRegularExpression>
#include <QTest>
#include <functional>
#include <memory>

#include "TargetChangeSupport.h"
#include "settings/Prefs.h"
#include "support/TestDrives.h"

namespace {

using namespace targetchange;

// How often `line` stands as a line of its own in `log` (the window-less log also repeats
// a line within another).
int linesSaying(const QString& log, const QString& line) {
    const QRegularExpression own(QStringLiteral("^\\S+ \\S+ ") + QRegularExpression::escape(line) + '$',
                                 QRegularExpression::MultilineOption);
    return int(log.count(own));
}

// The drive a row puts at folder A, and how it goes and comes back.
struct Drives {
    std::unique_ptr<TestDrives::Ext4Stick> stick;
    QString skipReason() const {
        if (stick && !stick->ok()) return stick->skipReason;
        return QString();
    }
};
bool stickAt(const QString& folder, Drives& drives) {
    drives.stick =
        std::make_unique<TestDrives::Ext4Stick>(QFileInfo(folder).path() + QStringLiteral("/stick.img"), folder);
    return drives.stick->ok();
}
bool plainFolder(const QString&, Drives&) { return true; }
bool stickPulled(const QString&, Drives& drives) { return drives.stick->pullWithItsMountPoint(); }
bool stickBack(const QString&, Drives& drives) { return drives.stick->plugInAgain(); }
bool renamedAway(const QString& folder, Drives&) { return QDir().rename(folder, folder + QStringLiteral(" away")); }
bool renamedBack(const QString& folder, Drives&) { return QDir().rename(folder + QStringLiteral(" away"), folder); }

const char* const kNotKnown =
    "The target folder does not exist (11). Please use the popup menu at the bottom to choose another folder.";
const char* const kMissing = "The target folder does not exist (22): \"%1\"";

// Folder A gone while the iTunes library is the target, then chosen from the list.
struct Away {
    const char* name;
    std::function<bool(const QString& folderA, Drives&)> before, gone, back;
    const char* refusal;  // the choice's red line ("%1": folder A's colon path)
};
void PrintTo(const Away& a, std::ostream* out) { *out << a.name; }

class TargetRefused : public TargetWithITunes, public ::testing::WithParamInterface<Away> {
protected:
    // The list, the count line and the stored choice name one target, and the rows shown
    // as copied are the count line's.
    void expectOneTarget(MainWindow& w) {
        const bool folder = w.TransferTarget()->Text() == UIText::TargetFolder();
        const QString line = w.CountLabel()->text();
        EXPECT_TRUE(line.endsWith(folder ? toFolder : inITunes))
            << "the list shows " << w.TransferTarget()->Text().toStdString() << ", the count line says "
            << line.toStdString();
        EXPECT_EQ(prefs->syncTarget(), folder ? SyncTarget::Folder : SyncTarget::ITunesLibrary);
        if (folder) {
            EXPECT_EQ(line.toStdString(), (QStringLiteral("%1 of 12").arg(greyRows(w)) + toFolder).toStdString());
        }
    }
};

// Every song into folder A and into the iTunes library; A gone, the folder chosen from the
// list and refused; A back, Transfer and again: A's own marks stand, nothing is copied twice.
TEST_P(TargetRefused, AFolderChosenWhileGoneGetsNothingTwiceOnceBack) {
    const Away& away = GetParam();
    Drives drives;
    if (!away.before(folderA, drives)) GTEST_SKIP() << drives.skipReason().toStdString();
    MainWindow w;
    ASSERT_TRUE(opened(w));
    const auto step = [&](Act act) {
        perform(w, act);
        return settled(w);
    };
    ASSERT_TRUE(step(ChooseA));
    ASSERT_TRUE(step(Transfer));
    ASSERT_EQ(songsIn(folderA), kSongs);
    ASSERT_TRUE(step(ToITunes));
    ASSERT_TRUE(step(Transfer));
    ASSERT_EQ(service->library().trackCount(), kSongs);
    const QString colonA = Paths::posixToColon(folderA, true).chopped(1);
    ASSERT_TRUE(away.gone(folderA, drives));

    qint64 mark = logSize();
    ASSERT_TRUE(step(ToFolder));
    QString log = logSince(mark);
    EXPECT_EQ(linesSaying(log, QString::fromLatin1(away.refusal).replace(QStringLiteral("%1"), colonA)), 1)
        << log.toStdString();
    expectOneTarget(w);

    struct Step {
        const char* name;
        std::function<bool(const QString& folderA, Drives&)> before;
        bool there;  // A is there to count its songs
    };
    const Step steps[] = {{"Transfer while A is gone", {}, false},
                          {"A back, Transfer", away.back, true},
                          {"Transfer again", {}, true}};
    for (const Step& s : steps) {
        SCOPED_TRACE(s.name);
        if (s.before) {
            ASSERT_TRUE(s.before(folderA, drives));
        }
        mark = logSize();
        ASSERT_TRUE(step(Transfer));
        log = logSince(mark);
        EXPECT_FALSE(log.contains(QStringLiteral("Media Files copied: "))) << log.toStdString();
        expectOneTarget(w);
        EXPECT_EQ(service->library().trackCount(), kSongs);
        if (!s.there) continue;
        EXPECT_EQ(songsIn(folderA), kSongs);
        EXPECT_EQ(stampedTwinsIn(folderA).join(", ").toStdString(), "");
    }
}

INSTANTIATE_TEST_SUITE_P(
    Gone, TargetRefused,
    ::testing::Values(Away{"AStickPulledWithItsMountPoint", stickAt, stickPulled, stickBack, kNotKnown},
                      Away{"AFolderRenamedAway", plainFolder, renamedAway, renamedBack, kMissing}),
    [](const ::testing::TestParamInfo<Away>& a) { return std::string(a.param.name); });

}  // namespace
