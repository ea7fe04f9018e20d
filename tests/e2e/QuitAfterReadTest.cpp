// Quitting right after the library was read, from the menu and by SIGTERM: the quit hands
// iTunes its preferences back and nothing starts it, backs them up or reads the library
// again after "Good bye...".
#include <gtest/gtest.h>

#include <csignal>
#include <unistd.h>

#include "RoadSupport.h"

using namespace Road;

namespace {

QByteArray preferencesFile() { return E2E::readAll(Defaults::fileFor(QStringLiteral("com.apple.iTunes"))); }

// begin: the road and the stand-in's first start; start: the program; pick: the phone read
// and compared; quitFromMenu: the menu's quit.
void quitRightAfterARead(bool bySignal, const std::function<bool()>& begin, const std::function<void()>& start,
                         const std::function<bool()>& pick, const std::function<int()>& quitFromMenu) {
    if (!begin()) return;
    const QByteArray before = preferencesFile();
    ASSERT_FALSE(before.isEmpty()) << "the stand-in's first start writes them";
    ASSERT_NO_FATAL_FAILURE(start());
    if (::testing::Test::IsSkipped()) return;
    ASSERT_TRUE(pick());
    int rc = 0;
    if (bySignal) {
        QTimer::singleShot(0, [] { ::kill(::getpid(), SIGTERM); });
        QTimer watchdog;
        watchdog.setSingleShot(true);
        QObject::connect(&watchdog, &QTimer::timeout, [] { QCoreApplication::exit(99); });
        watchdog.start(120000);
        rc = QCoreApplication::exec();
        Globals::Controller = nullptr;
        Globals::setSelectedDevice(nullptr);
        MediaDevice::Devices.clear();
    } else {
        rc = quitFromMenu();
    }
    EXPECT_EQ(rc, 0);
    const QString log = logText();
    const qsizetype bye = log.lastIndexOf(QStringLiteral("Good bye"));
    ASSERT_GE(bye, 0) << qPrintable(log.right(3000));
    const QString after = log.mid(bye);
    for (const char* never : {"re-syncing", "iTunes Prefs Backup created", "iTunes may now not sync",
                              "Getting media data from iTunes"})
        EXPECT_FALSE(after.contains(QString::fromLatin1(never))) << never << qPrintable(after);
    // The stand-in was asked to quit; it may take a moment to be gone.
    EXPECT_TRUE(E2E::waitUntil([] { return standInsOfThisUser().empty(); }, 15000))
        << qPrintable(standInsState()) << qPrintable(log.right(4000));
    EXPECT_EQ(preferencesFile(), before);
}

}  // namespace

// One road per test process (the second runs in a process of its own).
#define QUIT_AFTER_READ_ROAD(bySignal)                                                                       \
    quitRightAfterARead(                                                                                     \
        bySignal,                                                                                            \
        [this] {                                                                                             \
            if (!beginRoad()) return false;                                                                  \
            writePhone(QStringLiteral("Quit iPhone"), 6);                                                    \
            QString why;                                                                                     \
            const bool seeded = seedStandIn({}, &why);                                                       \
            EXPECT_TRUE(seeded) << qPrintable(why);                                                          \
            return seeded;                                                                                   \
        },                                                                                                   \
        [this] { startProgram(); },                                                                          \
        [this] {                                                                                             \
            const auto device = pickDevice(QStringLiteral("Quit iPhone"));                                   \
            return device && lastCompare_.startsWith(QStringLiteral("Missing in iTunes"));                   \
        },                                                                                                   \
        [this] { return quitFromMenu(); })

TEST_F(EndToEnd, QuitRightAfterAReadFromTheMenu) { QUIT_AFTER_READ_ROAD(false); }
TEST_F(EndToEnd, QuitRightAfterAReadBySigterm) { QUIT_AFTER_READ_ROAD(true); }
