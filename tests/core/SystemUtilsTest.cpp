/*
 * Tests the SystemUtils helpers for time texts, errors, delays, paths, free space and whole-file
 * reading and writing, against real files and real waiting. Many helpers report trouble in the log
 * instead of throwing, so tests create a LogSince just before the call and then look at what was
 * added. File tests work in folders made by TestEnv, and written files are read back as raw bytes,
 * past the code under test. The delay tests need a running QCoreApplication and must themselves
 * run on its main thread.
 */
#include "core/SystemUtils.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTimer>
#include <atomic>
#include <thread>

#include "core/AppConstants.h"
#include "core/Exceptions.h"
#include "support/TestEnv.h"

namespace {

// Notes the log's size when created and later reads from that offset on, so it has to be created
// before the call whose lines are wanted. The file is opened anew for each text(), which therefore
// also shows lines added since the previous one.
class LogSince {
public:
    LogSince() : file_(TestEnv::constants().logFile.posixPath()), start_(QFileInfo(file_).size()) {}
    QString text() const {
        QFile f(file_);
        if (!f.open(QIODevice::ReadOnly)) return {};
        f.seek(start_);
        return QString::fromUtf8(f.readAll());
    }

private:
    // Must stay declared before start_: members are initialised in this order, and start_ is
    // computed from file_.
    QString file_;
    qint64 start_;
};

// The marker keeps a file that can't be opened apart from an empty one.
QByteArray readAll(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

}  // namespace

// zeroHours pads hours once there are minutes: 65 gives "0:01:05", but 5 gives just "0:05". Both
// flags are needed to get the full form for less than a minute, as 59 gives "0:00:59". Hours
// aren't wrapped into days: 360000 / 3600 is shown as 100.
TEST(SystemUtilsTime, SecondsToTimeTextTable) {
    struct Case {
        int seconds;
        bool zeroHours, zeroMinutes;
        const char* text;
    } cases[] = {
        {0, false, false, "0"},           {5, false, false, "5"},          {65, false, false, "1:05"},
        {600, false, false, "10:00"},     {3605, false, false, "1:00:05"}, {36000, false, false, "10:00:00"},
        {360000, false, false, "100:00:00"}, {5, false, true, "0:05"},     {65, true, false, "0:01:05"},
        {5, true, false, "0:05"},         {3605, true, true, "1:00:05"},   {3599, false, false, "59:59"},
        {59, true, true, "0:00:59"},      {7260, false, false, "2:01:00"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(SystemUtils::secondsToTimeText(c.seconds, c.zeroHours, c.zeroMinutes), c.text)
            << c.seconds << " " << c.zeroHours << c.zeroMinutes;
}

TEST(SystemUtilsTime, RaiseErrorCarriesMessageAndNumber) {
    try {
        SystemUtils::raiseError(QStringLiteral("logfile is Nil"), 108);
        // Reached only if raiseError returns, which would otherwise let the test pass without
        // checking anything.
        FAIL() << "no exception";
    } catch (const RuntimeException& e) {
        EXPECT_EQ(e.Message, "logfile is Nil");
        EXPECT_EQ(e.ErrorNumber, 108);
        EXPECT_EQ(e.typeName(), "RuntimeException");
    }
}

TEST(SystemUtilsTime, UnknownDelayUnitIsReportedAndDoesNotWait) {
    TestEnv::constants();
    // The unit has to match as a whole: "sec" is refused although it begins with a valid letter.
    // The huge amount would stall the run if an unknown unit were waited for.
    for (const char* unit : {"x", "", "sec"}) {
        LogSince log;
        SystemUtils::Delay(unit, 100000, false);
        EXPECT_TRUE(log.text().contains("Unknown Delay Parameter")) << unit;
    }
    // Either letter case is accepted; an amount of 0 tries the units without spending time.
    for (const char* unit : {"s", "S", "m", "M"}) {
        LogSince log;
        SystemUtils::Delay(unit, 0, true);
        EXPECT_FALSE(log.text().contains("Unknown Delay Parameter")) << unit;
    }
}

// Only lower bounds are checked, since a busy machine may make a wait longer.
TEST(SystemUtilsTime, DelayWaitsAtLeastTheAmount) {
    QElapsedTimer t;
    t.start();
    SystemUtils::Delay("m", 30, false);
    EXPECT_GE(t.elapsed(), 30);
    t.restart();
    SystemUtils::Delay("s", 1, false);
    EXPECT_GE(t.elapsed(), 1000);
}

TEST(SystemUtilsTime, DelayProcessesEventsOnlyOnTheMainThread) {
    std::atomic<bool> ran{false};
    QTimer::singleShot(0, QCoreApplication::instance(), [&] { ran = true; });
    SystemUtils::Delay("s", 1, true);
    EXPECT_TRUE(ran.load());

    ran = false;
    QTimer::singleShot(0, QCoreApplication::instance(), [&] { ran = true; });
    // The zero timer belongs to the main thread and is due already. While join() blocks that
    // thread nothing else can run the timer, so a set flag could only come from the worker's
    // Delay.
    std::thread worker([] { SystemUtils::Delay("m", 20, true); });
    worker.join();
    EXPECT_FALSE(ran.load()) << "a worker ran the main thread's events";
    // Shows that the timer was still pending all along, so the false result above wasn't due to a
    // lost event.
    SystemUtils::Delay("m", 50, true);
    EXPECT_TRUE(ran.load());
}

// ---------------------------------------------------------------- files and volumes

TEST(SystemUtilsFiles, ExistsFromPathAndFreeBytes) {
    const FolderItem dir = TestEnv::freshFolder("exists");
    EXPECT_FALSE(SystemUtils::folderItem_exists(FolderItem()));
    EXPECT_TRUE(SystemUtils::folderItem_exists(dir));
    EXPECT_FALSE(SystemUtils::folderItem_exists(dir.child("none")));

    // The number tells how the text is to be read: 0 as absolute path, 1 as POSIX path, 2 as URL.
    // An empty text or an unknown number such as 3 gives a null item, not an exception.
    EXPECT_TRUE(SystemUtils::folderItem_fromPath("", 1).isNull());
    EXPECT_TRUE(SystemUtils::folderItem_fromPath(dir.posixPath(), 3).isNull());
    EXPECT_EQ(SystemUtils::folderItem_fromPath(dir.posixPath(), 1), dir);
    EXPECT_EQ(SystemUtils::folderItem_fromPath(dir.urlPath(), 2), dir);
    EXPECT_EQ(SystemUtils::folderItem_fromPath(dir.absolutePath(), 0), dir);

    // -1 stands for "can't tell", which keeps it apart from a full volume's 0.
    EXPECT_EQ(SystemUtils::volume_freeBytes(FolderItem()), -1);
    EXPECT_GE(SystemUtils::volume_freeBytes(dir), 0);
    // A target not written yet still lies on a volume.
    EXPECT_GE(SystemUtils::volume_freeBytes(dir.child("a").child("b.mp3")), 0);
}

class WholeFileTest : public ::testing::Test {
protected:
    void SetUp() override { TestEnv::constants(); }
    // GoogleTest builds a new fixture object for each test, so this runs again before each
    // SetUp().
    FolderItem dir = TestEnv::freshFolder("wholefile");
};

TEST_F(WholeFileTest, ReadsPathTextsAndItems) {
    // The umlauts would show a wrong decoding, and the CRLF a conversion of line ends; both must
    // come through unchanged.
    const QByteArray utf8 = "Grüße\r\nline 2\n";
    const FolderItem file = TestEnv::writeFile(dir.name() + "/text.txt", utf8);
    const FolderItem empty = TestEnv::writeFile(dir.name() + "/empty.txt", "");
    LogSince log;
    EXPECT_EQ(SystemUtils::FS_ReadFile_text(file.posixPath()), QString::fromUtf8(utf8));
    EXPECT_EQ(SystemUtils::FS_ReadFile_text(file.absolutePath()), QString::fromUtf8(utf8));
    EXPECT_EQ(SystemUtils::FS_ReadFile_text(QVariant::fromValue(file)), QString::fromUtf8(utf8));
    EXPECT_EQ(SystemUtils::FS_ReadFile_text(empty.posixPath()), "");
    // A missing file, a value of another type and a null item give the same "" as the empty file
    // above, so callers can't tell these apart from the result.
    EXPECT_EQ(SystemUtils::FS_ReadFile_text(dir.child("missing").posixPath()), "");
    EXPECT_EQ(SystemUtils::FS_ReadFile_text(QVariant(42)), "");
    EXPECT_EQ(SystemUtils::FS_ReadFile_text(QVariant::fromValue(FolderItem())), "");
    // A folder named by a path text fails quietly on both tries.
    EXPECT_EQ(SystemUtils::FS_ReadFile_text(dir.posixPath()), "");
    EXPECT_TRUE(log.text().isEmpty()) << log.text().toStdString();
}

// The same folder that fails quietly as a path text leaves an IOException entry when passed as an
// item.
TEST_F(WholeFileTest, ReadFailureOfAnItemIsLogged) {
    LogSince log;
    EXPECT_EQ(SystemUtils::FS_ReadFile_text(QVariant::fromValue(dir)), "");
    EXPECT_TRUE(log.text().contains("exc:FS_ReadFile_text(start): \nIOException\n")) << log.text().toStdString();
}

// The absolute path wins over the shell path, and either wins over the item, which serves when
// both texts are empty.
TEST_F(WholeFileTest, WriteTargetPrecedence) {
    const FolderItem item = dir.child("item.txt"), shell = dir.child("shell.txt"), abs = dir.child("abs.txt");
    struct Case {
        bool useAbs, useShell;
        FolderItem expected;
    } cases[] = {{false, false, item}, {false, true, shell}, {true, false, abs}, {true, true, abs}};
    int n = 0;
    for (const Case& c : cases) {
        // Removes what the previous round wrote, so that existence afterwards shows the one target
        // chosen in this round.
        for (const FolderItem& f : {item, shell, abs}) QFile::remove(f.posixPath());
        // The lone CR and the missing line end at the close must reach the file as they are.
        const QString text = QStringLiteral("case %1\rno line end").arg(++n);
        SystemUtils::FS_writeFile_text(text, item, c.useAbs ? abs.absolutePath() : QString(),
                                       c.useShell ? shell.posixPath() : QString());
        for (const FolderItem& f : {item, shell, abs})
            EXPECT_EQ(f.exists(), f == c.expected) << n << " " << f.name().toStdString();
        EXPECT_EQ(readAll(c.expected.posixPath()), text.toUtf8()) << n;
    }
}

TEST_F(WholeFileTest, WriteReplacesAndReportsFailures) {
    // Longer than the new text, so leftover bytes would show if the file weren't cut to the new
    // length.
    const FolderItem file = TestEnv::writeFile(dir.name() + "/old.txt", "a much longer old content");
    SystemUtils::FS_writeFile_text(QStringLiteral("neu ü"), file, {}, {});
    EXPECT_EQ(readAll(file.posixPath()), QString("neu ü").toUtf8());

    // A missing parent folder and a null item both end in a log entry, with nothing thrown to the
    // caller.
    for (const FolderItem& target : {dir.child("no-folder").child("x.txt"), FolderItem()}) {
        LogSince log;
        SystemUtils::FS_writeFile_text(QStringLiteral("x"), target, {}, {});
        EXPECT_TRUE(log.text().contains("exc:FS_writeFile_text(start): \n")) << log.text().toStdString();
    }
}
