// The install as a desktop meets it: the entry's program and icon are found where the
// entry says, and the installed program folder works on its own.
#include <gtest/gtest.h>

#include <QFileInfo>
#include <QImage>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QSettings>
#include <QStandardPaths>

#include "RoadSupport.h"
#include "core/AppConstants.h"

namespace {

struct Installed {
    E2E::IsolatedUser user;
    QString prefix;
    QString error;
};

// One install for the tests of this file.
Installed& installed() {
    static Installed in;
    static const bool done = [] {
        in.prefix = in.user.path(QStringLiteral("prefix"));
        QProcess cmake;
        cmake.start(QStringLiteral("cmake"), {QStringLiteral("--install"), E2E::binaryDir(), QStringLiteral("--prefix"), in.prefix});
        if (!cmake.waitForFinished(120000) || cmake.exitCode() != 0)
            in.error = QString::fromUtf8(cmake.readAllStandardError()) + cmake.errorString();
        return true;
    }();
    (void)done;
    return in;
}

// A key of the [Desktop Entry] group, as written.
QString entryValue(const QString& entry, const QString& key) {
    const auto m = QRegularExpression(QStringLiteral("^") + key + QStringLiteral("=(.*)$"), QRegularExpression::MultilineOption)
                       .match(entry);
    return m.hasMatch() ? m.captured(1).trimmed() : QString();
}

TEST_F(EndToEnd, DesktopEntryValidatesAndNamesTheInstalledProgramAndIcon) {
    Installed& in = installed();
    ASSERT_TRUE(in.error.isEmpty()) << qPrintable(in.error);
    const QString entryFile = in.prefix + QStringLiteral("/share/applications/com.ferrylark.Ferrylark.desktop");
    const QString entry = QString::fromUtf8(E2E::readAll(entryFile));
    ASSERT_FALSE(entry.isEmpty());

    // Exec resolves, on the PATH of the prefix, to the program in the program folder.
    const QString exec = entryValue(entry, QStringLiteral("Exec")).section(QLatin1Char(' '), 0, 0);
    ASSERT_FALSE(exec.isEmpty());
    const QString found = QStandardPaths::findExecutable(exec, {in.prefix + QStringLiteral("/bin")});
    ASSERT_FALSE(found.isEmpty()) << qPrintable(exec);
    EXPECT_EQ(QFileInfo(found).canonicalFilePath(),
              QFileInfo(in.prefix + QStringLiteral("/lib/ferrylark/ferrylark")).canonicalFilePath());

    // Icon names a theme icon: the SVG and every PNG size, each of its own size and drawn.
    const QString icon = entryValue(entry, QStringLiteral("Icon"));
    ASSERT_FALSE(icon.isEmpty());
    EXPECT_FALSE(icon.contains(QLatin1Char('/')));
    const QString hicolor = in.prefix + QStringLiteral("/share/icons/hicolor");
    EXPECT_TRUE(E2E::readAll(hicolor + QStringLiteral("/scalable/apps/") + icon + QStringLiteral(".svg")).contains("<svg"));
    for (int size : {16, 24, 32, 48, 64, 128, 256}) {
        SCOPED_TRACE(size);
        const QImage png(hicolor + QStringLiteral("/%1x%1/apps/").arg(size) + icon + QStringLiteral(".png"));
        ASSERT_FALSE(png.isNull());
        EXPECT_EQ(png.size(), QSize(size, size));
        EXPECT_EQ(qAlpha(png.pixel(size / 2, size / 2)), 255);  // the tile
        EXPECT_EQ(qAlpha(png.pixel(0, 0)), 0);                  // its rounded corner
    }

    if (QStandardPaths::findExecutable(QStringLiteral("desktop-file-validate")).isEmpty())
        GTEST_SKIP() << "desktop-file-validate is missing (desktop-file-utils)";
    QProcess validate;
    validate.setProcessChannelMode(QProcess::MergedChannels);
    validate.start(QStringLiteral("desktop-file-validate"), {entryFile});
    ASSERT_TRUE(validate.waitForFinished(30000));
    EXPECT_EQ(validate.exitCode(), 0);
    EXPECT_EQ(QString::fromUtf8(validate.readAll()).trimmed(), QString());
}

TEST_F(EndToEnd, InstalledProgramFolderIsCompleteAndItsStandInRuns) {
    Installed& in = installed();
    ASSERT_TRUE(in.error.isEmpty()) << qPrintable(in.error);
    const QString folder = in.prefix + QStringLiteral("/lib/ferrylark");
    for (const char* program : {"ferrylark", "ferrylark-itunes"})
        EXPECT_TRUE(QFileInfo(folder + QLatin1Char('/') + QLatin1String(program)).isExecutable()) << program;
    for (const char* file : {"share/ferrylark-itunes/version.plist", "Contents/Resources/Docs/Ferrylark_-_Known_Issues.html",
                             "translations/ferrylark_de.qm"})
        EXPECT_TRUE(QFileInfo(folder + QLatin1Char('/') + QLatin1String(file)).isFile()) << file;

    // The marker names this release, as the program itself knows it.
    const QJsonObject marker =
        QJsonDocument::fromJson(E2E::readAll(folder + QStringLiteral("/program-folder.json"))).object();
    AppConstants constants;
    constants.init();
    EXPECT_EQ(marker.value(QStringLiteral("version")).toString(), constants.version);
    EXPECT_EQ(marker.value(QStringLiteral("build")).toString(), constants.build);

    // The installed stand-in runs from the program folder: an empty library dumps empty lists.
    QProcess dump;
    dump.setProcessEnvironment(in.user.environment());
    dump.start(folder + QStringLiteral("/ferrylark-itunes"), {QStringLiteral("--dump")});
    ASSERT_TRUE(dump.waitForFinished(60000));
    EXPECT_EQ(dump.exitCode(), 0) << dump.readAllStandardError().constData();
    const QJsonObject library = QJsonDocument::fromJson(dump.readAllStandardOutput()).object();
    EXPECT_TRUE(library.value(QStringLiteral("tracks")).isArray());
    EXPECT_TRUE(library.value(QStringLiteral("playlists")).isArray());
}

}  // namespace
