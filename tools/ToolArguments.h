#pragma once
// The argument checks of the programs in bench/ and tools/. A program reads each argument
// through one call that names it; a missing, empty, malformed or out-of-range argument is
// noted (the first fault is kept) and the call answers a harmless fallback, so the program
// checks every argument first and then, before it touches anything:
//     ToolArguments args(argc, argv, "usage: gen_itunesdb FOLDER TRACKS [PLAYLISTS] [SEED]");
//     args.expect(2, 4);
//     const QString folder = args.text(1, "FOLDER");
//     const int tracks = int(args.number(2, "TRACKS", 0));
//     if (!args.ok()) return args.refuse();  // the fault and the usage on stderr, exit 2
// Argument 1 is the first after the program name.
#include <QFileInfo>
#include <QString>
#include <QStringList>
#include <charconv>
#include <climits>
#include <cstdio>
#include <cstring>
#include <initializer_list>

class ToolArguments {
public:
    ToolArguments(int argc, char** argv, const char* usage) : argc_(argc), argv_(argv), usage_(usage) {}

    // The number of arguments after the program name.
    int count() const { return argc_ - 1; }
    bool given(int i) const { return i >= 1 && i < argc_; }

    // Refuses fewer than `least` or more than `most` arguments.
    void expect(int least, int most) {
        if (count() < least) fault(QStringLiteral("too few arguments"));
        else if (count() > most) fault(QStringLiteral("unexpected argument: ") + raw(most + 1));
    }

    // A text that must be given and must not be empty.
    QString text(int i, const char* name) {
        if (!given(i)) fault(QStringLiteral("%1 is missing").arg(QLatin1String(name)));
        else if (argv_[i][0] == '\0') fault(QStringLiteral("%1 is empty").arg(QLatin1String(name)));
        return raw(i);
    }

    // An existing folder, answered as an absolute path.
    QString existingFolder(int i, const char* name) {
        const QString path = text(i, name);
        if (path.isEmpty()) return path;
        if (!QFileInfo(path).isDir()) {
            fault(QStringLiteral("%1 is no folder: %2").arg(QLatin1String(name), path));
            return QString();
        }
        return QFileInfo(path).absoluteFilePath();
    }

    // A whole number from `least` to `most`; `fallback` when the argument is not given.
    long long number(int i, const char* name, long long fallback, long long least = 0, long long most = INT_MAX) {
        if (!given(i)) return fallback;
        const char* s = argv_[i];
        const char* end = s + std::strlen(s);
        long long v = 0;
        const auto [at, err] = std::from_chars(s, end, v);
        if (at == s || at != end || err != std::errc()) {
            fault(QStringLiteral("%1 is not a whole number: \"%2\"").arg(QLatin1String(name), raw(i)));
            return fallback;
        }
        if (v < least || v > most) {
            fault(QStringLiteral("%1 must be from %2 to %3: %4").arg(QLatin1String(name)).arg(least).arg(most).arg(v));
            return fallback;
        }
        return v;
    }

    // One of `choices`; the empty text when the argument is not given.
    QString choice(int i, const char* name, std::initializer_list<const char*> choices) {
        if (!given(i)) return QString();
        for (const char* c : choices)
            if (std::strcmp(argv_[i], c) == 0) return raw(i);
        fault(QStringLiteral("unknown %1: %2").arg(QLatin1String(name), raw(i)));
        return QString();
    }

    bool ok() const { return fault_.isEmpty(); }

    // Prints the first fault and the usage on stderr and answers the exit code, 2.
    int refuse() const {
        std::fprintf(stderr, "%s\n%s\n", qPrintable(fault_), usage_);
        return 2;
    }

private:
    QString raw(int i) const { return given(i) ? QString::fromLocal8Bit(argv_[i]) : QString(); }
    void fault(const QString& why) {
        if (fault_.isEmpty()) fault_ = why;
    }

    int argc_;
    char** argv_;
    const char* usage_;
    QString fault_;
};
