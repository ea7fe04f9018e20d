// Test helper: starts as the program does, re-executing itself with the heap tunable (the
// kernel's huge-page mode read from the file given first), then starts programs the
// program's two ways, waited for and detached, and prints the environment each got:
//   heap_tuning_probe MODE_FILE OUT_DIR
// prints "tuned-at-start=yes|no", then "waited: NAME=VALUE" and "detached: NAME=VALUE"
// lines for the GLIBC_TUNABLES and FERRYLARK_* variables those programs saw.
//   heap_tuning_probe --environment FILE
// writes its own environment to FILE (the detached program).
#include <QCoreApplication>
#include <QFile>
#include <QStringList>
#include <QThread>
#include <cstdio>
#include <cstring>
#include <string>
#include <unistd.h>

#include "platform/memory/HeapTuning.h"
#include "platform/processes/CommandRunner.h"
#include "platform/processes/ProcessTable.h"

namespace {
bool watched(const QString& line) {
    return line.startsWith(QLatin1String("GLIBC_TUNABLES=")) || line.startsWith(QLatin1String("FERRYLARK_"));
}

void print(const char* who, const QString& environment) {
    for (const QString& line : environment.split(QLatin1Char('\n'), Qt::SkipEmptyParts))
        if (watched(line)) std::printf("%s: %s\n", who, qPrintable(line));
}
}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::strcmp(argv[1], "--environment") == 0) {
        QByteArray text;
        for (char** e = environ; *e; ++e) text.append(*e).append('\n');
        QFile out(QString::fromLocal8Bit(argv[2]) + QStringLiteral(".part"));
        if (!out.open(QIODevice::WriteOnly) || out.write(text) != text.size()) return 1;
        out.close();
        return out.rename(QString::fromLocal8Bit(argv[2])) ? 0 : 1;
    }
    if (argc != 3) return 2;
    HeapTuning::reexecWithHugePages(argv, argv[1]);
    // The environment this process started with still shows whether the tunable was on.
    QFile initial(QStringLiteral("/proc/self/environ"));
    const bool tuned = initial.open(QIODevice::ReadOnly) && initial.readAll().contains("glibc.malloc.hugetlb=1");
    std::printf("tuned-at-start=%s\n", tuned ? "yes" : "no");

    QCoreApplication app(argc, argv);
    const CommandResult waited = CommandRunner::current()->run(QStringLiteral("env"), {}, 30000);
    if (!waited.started || waited.exitCode != 0) return 3;
    print("waited", waited.output);

    const QString file = QString::fromLocal8Bit(argv[2]) + QStringLiteral("/detached-environment");
    if (!ProcessTable::current()->launchDetached(QCoreApplication::applicationFilePath(),
                                                 {QStringLiteral("--environment"), file}))
        return 4;
    for (int i = 0; i < 3000 && !QFile::exists(file); ++i) QThread::msleep(10);
    QFile detached(file);
    if (!detached.open(QIODevice::ReadOnly)) return 5;
    print("detached", QString::fromLocal8Bit(detached.readAll()));
    return 0;
}
