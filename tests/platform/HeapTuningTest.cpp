/*
 * Checks how a program turns on huge pages for its heap through GLIBC_TUNABLES, and that the
 * change stays its own. The first test feeds the decision function with the current tunables, the
 * text of the huge page mode file and the second-start flag, and compares the string it wants set.
 * The second runs a separate probe program, since the re-execution and the environment of child
 * processes can only be seen from outside.
 */
#include <gtest/gtest.h>

#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStringList>
#include <QTemporaryDir>
#include <string>

#include "platform/memory/HeapTuning.h"

TEST(HeapTuning, TunableIsAddedOnlyWhenItHelpsAndOnlyOnce) {
    // One row holds the three inputs of the decision and its result. The bracketed word in thp is
    // the active mode, and only "madvise" leads to a change.
    struct Case {
        const char* tunables;
        const char* thp;
        bool done;
        const char* expected;  // nullptr: nothing to do
    } cases[] = {
        {nullptr, "always [madvise] never\n", false, "glibc.malloc.hugetlb=1"},
        {"", "always [madvise] never\n", false, "glibc.malloc.hugetlb=1"},
        {"glibc.malloc.arena_max=2", "always [madvise] never", false, "glibc.malloc.arena_max=2:glibc.malloc.hugetlb=1"},
        {"glibc.malloc.hugetlb=0", "always [madvise] never", false, nullptr},  // the user's choice stands
        {nullptr, "[always] madvise never", false, nullptr},                    // already huge
        {nullptr, "always madvise [never]", false, nullptr},
        {nullptr, "", false, nullptr},                                          // no such file
        {nullptr, "always [madvise] never", true, nullptr},                     // second start
    };
    for (const auto& c : cases) {
        // The longest expected result joins two settings with a colon and takes 47 characters, so
        // the buffer has ample room.
        char buffer[256];
        const char* got = HeapTuning::tunablesToSet(c.tunables, c.thp, c.done, buffer, sizeof buffer);
        if (!c.expected) {
            EXPECT_EQ(got, nullptr) << (c.tunables ? c.tunables : "(null)") << " / " << c.thp;
        } else {
            ASSERT_NE(got, nullptr);
            EXPECT_EQ(std::string(got), c.expected);
        }
    }
}

TEST(HeapTuning, ProgramsItStartsGetTheUsersEnvironment) {
    // The probe starts as the program does, with huge pages in "madvise" mode, so it
    // re-executes itself with the tunable; the programs it then starts, waited for or
    // detached, must see GLIBC_TUNABLES as the user had it and no marker.
    const QString probe = QStringLiteral(FL_BINARY_DIR "/heap_tuning_probe");
    ASSERT_TRUE(QFileInfo(probe).isExecutable()) << "build the heap_tuning_probe target";
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString modeFile = dir.filePath(QStringLiteral("thp-enabled"));
    {
        // The inner scope closes the file, so its content is on disk before the probe reads it.
        QFile f(modeFile);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("always [madvise] never\n");
    }
    struct Case {
        const char* what;
        const char* tunables;  // the user's GLIBC_TUNABLES; nullptr: not set
    } cases[] = {
        {"not set", nullptr},
        {"set, empty", ""},
        {"the user's own tunable", "glibc.malloc.arena_max=2"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QTemporaryDir out;
        ASSERT_TRUE(out.isValid());
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // Both are cleared so that values inherited from the test run cannot leak into a case.
        env.remove(QStringLiteral("GLIBC_TUNABLES"));
        env.remove(QStringLiteral("FERRYLARK_HEAP_TUNED"));
        // An empty string is still inserted: set but empty differs from not set, and the user's
        // programs must see the same difference.
        if (c.tunables) env.insert(QStringLiteral("GLIBC_TUNABLES"), QString::fromUtf8(c.tunables));
        QProcess p;
        p.setProcessEnvironment(env);
        p.start(probe, {modeFile, out.path()});
        ASSERT_TRUE(p.waitForFinished(60000));
        ASSERT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
        QStringList expected{QStringLiteral("tuned-at-start=yes")};
        // With no tunable from the user neither child may print a line, so just the first one is
        // expected. With an empty one both lines appear and end right after the equals sign.
        for (const char* who : {"waited", "detached"})
            if (c.tunables) expected << QStringLiteral("%1: GLIBC_TUNABLES=%2").arg(QLatin1String(who), QString::fromUtf8(c.tunables));
        EXPECT_EQ(p.readAllStandardOutput().toStdString(), expected.join(QLatin1Char('\n')).toStdString() + "\n");
    }
}
