// Stands in for a newly installed release in the update tests: started from a program
// folder, it does what the real program does first (removes "<folder>.previous") and
// writes "<folder>.launched" naming the folder it ran from.
#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>

#include "update/UpdateInstall.h"

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QString folder = QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath().section(u'/', 0, -2);
    const bool removed = UpdateInstall::removePreviousAfterLaunch(folder);
    QFile out(folder + QStringLiteral(".launched.tmp"));
    if (!out.open(QIODevice::WriteOnly)) return 1;
    out.write((folder + (removed ? QStringLiteral(" removed") : QStringLiteral(" kept"))).toUtf8());
    out.close();
    // Appears complete or not at all.
    QFile::rename(folder + QStringLiteral(".launched.tmp"), folder + QStringLiteral(".launched"));
    return 0;
}
