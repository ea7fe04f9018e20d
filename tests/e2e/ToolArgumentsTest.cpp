// Every program in bench/ and tools/ refuses bad arguments before it touches anything:
// the reason and its usage on stderr, exit 2, nothing on stdout and no file written.
#include <gtest/gtest.h>

#include <QDirIterator>
#include <QFileInfo>

#include "E2ESupport.h"

namespace {

// Everything below a folder, folders included, as relative paths.
QStringList entriesBelow(const QString& folder) {
    // Hidden and system entries are listed too, so a dotfile counts as something written. Cutting
    // off only the folder's own length keeps the leading slash: a file x directly below the folder
    // comes out as "/x", the form the test later removes by name.
    QStringList out;
    QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) out << it.next().mid(folder.size());
    // QDirIterator promises no order, and the test compares two of these lists element by element,
    // so both need the same order.
    out.sort();
    return out;
}

// Placeholders in the arguments: HOME an existing empty folder, GONE one that does not exist.
struct Case {
    // Used both as the file name looked up in the binary folder and as the word that must follow
    // "usage: " on stderr.
    const char* program;
    QStringList arguments;
};

// Each row runs in its own process and its own user folder. The folder is listed before and after
// the run, and the two lists must match once the captured output files are taken out.
TEST(ToolArguments, BadArgumentsExitTwoWithUsageAndWriteNothing) {
    // Placeholders are matched against a whole argument, never inside one, so no row can use these
    // exact words as literal text.
    const QString home = QStringLiteral("HOME");
    const QString gone = QStringLiteral("GONE");
    const Case cases[] = {
        {"gen_itunesdb", {}},
        {"gen_itunesdb", {"", "5"}},
        {"gen_itunesdb", {home, "abc"}},
        {"gen_itunesdb", {home, "-1"}},
        {"gen_itunesdb", {home, "5", "7x"}},
        {"gen_itunesdb", {home, "5", "5", "-3"}},
        {"gen_itunesdb", {home, "5", "5", "5", "5"}},
        {"gen_ipodsqlite", {home}},
        {"gen_ipodsqlite", {"", "5"}},
        {"gen_ipodsqlite", {home, "abc"}},
        {"gen_ipodsqlite", {home, "5", "-2"}},
        {"gen_itunes_library", {"1", "2"}},
        {"gen_itunes_library", {"abc", "1", "1"}},
        {"gen_itunes_library", {"1", "-1", "1"}},
        {"gen_itunes_library", {"1", "1", "99999999999999999999"}},
        {"gen_mediafiles", {home}},
        {"gen_mediafiles", {"", "5"}},
        {"gen_mediafiles", {gone, "5"}},
        {"gen_mediafiles", {home, "abc"}},
        {"gen_mediafiles", {home, "-5"}},
        {"gen_medialibrary", {}},
        {"gen_medialibrary", {"--read"}},
        {"gen_medialibrary", {"--read", gone}},
        {"gen_medialibrary", {"--cloud-removal", "abc", "1"}},
        {"gen_medialibrary", {"--cloud-removal", "5"}},
        {"gen_medialibrary", {home, "", "5"}},
        {"gen_medialibrary", {home, "phone", "abc"}},
        {"gen_medialibrary", {home, "phone", "5", "-1"}},
        {"gen_ios7library", {"", "5"}},
        {"gen_ios7library", {home, "abc"}},
        {"gen_ios7library", {home, "-5"}},
        {"gen_ios7library", {home, "5", "seed"}},
        {"read_device", {}},
        {"read_device", {""}},
        {"read_device", {gone}},
        {"read_device", {home, "--bogus"}},
        {"transfer_device", {home}},
        {"transfer_device", {"", "--itunes"}},
        {"transfer_device", {gone, "--itunes"}},
        {"transfer_device", {home, "--itunes", "x"}},
        {"transfer_device", {home, "--to"}},
        {"transfer_device", {home, "--to", ""}},
        {"transfer_device", {home, "--sideways", "x"}},
        {"read_library", {"--bogus"}},
        {"bench_grid", {"--rows"}},
        {"bench_grid", {"--rows", "abc"}},
        {"bench_grid", {"--rows", "-5"}},
        {"bench_grid", {"--bogus", "5"}},
        {"bench_compare", {"extra"}},
        {"bench_window_resize", {"extra"}},
        {"copy_queue", {"extra"}},
        {"mark_results", {"extra"}},
        {"copy_marks_look", {}},
        {"copy_marks_look", {"sideways"}},
        {"copy_marks_look", {"share"}},
        {"copy_marks_look", {"share", gone}},
        {"copy_marks_look", {"share", gone, "abc"}},
        {"copy_marks_look", {"local", "0"}},
        {"copy_marks_look", {"local", "5", "5", "5"}},
        {"import_files", {"abc"}},
        {"import_files", {"-3"}},
        {"import_files", {"5", "6"}},
        {"itunes_standin_roundtrip", {"abc"}},
        {"itunes_standin_roundtrip", {"5", "6"}},
        {"itunes_standin_roundtrip", {"5", "-1", "3"}},
        {"make_demo_device", {}},
        {"make_demo_device", {""}},
        {"make_demo_device", {home, home}},
        {"make_icon_pngs", {}},
        {"make_icon_pngs", {""}},
    };
    for (const Case& c : cases) {
        const QString program = E2E::binaryDir() + QLatin1Char('/') + QLatin1String(c.program);
        if (!QFileInfo(program).isExecutable()) {
            // Only the benchmarks and generators may be left out of a build (benchmarks off).
            const bool alwaysBuilt = QStringList{"read_device", "transfer_device", "make_demo_device", "make_icon_pngs"}
                                         .contains(QLatin1String(c.program));
            // With benchmarks on, any missing program fails here; with them off, only the four
            // named above do. Being an EXPECT, it lets the loop go on to the remaining rows.
            EXPECT_FALSE(alwaysBuilt || FL_WITH_BENCHMARKS) << "build the " << c.program << " target";
            continue;
        }
        // A fresh user for each row keeps leftovers of one run out of the next row's listing.
        E2E::IsolatedUser user;
        QStringList arguments;
        for (const QString& a : c.arguments)
            arguments << (a == home ? user.path(QStringLiteral("home")) : a == gone ? user.path(QStringLiteral("gone")) : a);
        // The label keeps the placeholders and joins with a bar so that empty arguments stay
        // visible: {"", "5"} for gen_itunesdb reads "gen_itunesdb |5".
        const QString what = QLatin1String(c.program) + QLatin1Char(' ') + c.arguments.join(QLatin1Char('|'));
        // Taken after the user is set up and before the program starts, so the setup's own entries
        // are in both lists.
        const QStringList before = entriesBelow(user.dir.path());
        {
            // The inner scope destroys the run before its output files are read. A failed ASSERT
            // inside it leaves the whole test, so later rows are not tried.
            E2E::ProgramRun run(program, arguments, user);
            ASSERT_TRUE(run.started()) << what.toStdString();
            ASSERT_TRUE(run.waitForExit(60000)) << what.toStdString();
            // QProcess gives a meaningful exit code only after a normal exit, so a crash is
            // reported separately here.
            EXPECT_EQ(run.process().exitStatus(), QProcess::NormalExit) << what.toStdString();
            EXPECT_EQ(run.process().exitCode(), 2) << what.toStdString();
        }
        const QString err = QString::fromLocal8Bit(E2E::readAll(user.path(QStringLiteral("stderr.txt"))));
        EXPECT_TRUE(err.contains(QStringLiteral("usage: ") + QLatin1String(c.program))) << what.toStdString() << "\n"
                                                                                       << err.toStdString();
        EXPECT_TRUE(E2E::readAll(user.path(QStringLiteral("stdout.txt"))).isEmpty()) << what.toStdString();
        QStringList after = entriesBelow(user.dir.path());
        // The captured output appears during the run and is not the program's own writing, so it
        // is dropped. Anything else new, such as a folder created at the GONE path, stays in the
        // list and fails the comparison.
        after.removeAll(QStringLiteral("/stdout.txt"));
        after.removeAll(QStringLiteral("/stderr.txt"));
        EXPECT_EQ(after, before) << what.toStdString();
    }
}

}  // namespace
