#pragma once
// Which names one transfer's target takes. Most Linux file systems take any name; exFAT,
// FAT32 and NTFS (the drives people carry) refuse some characters and drop trailing dots
// and spaces. A run finds out once (TargetVolume::probeNames) and names every file and
// folder through the same policy.
#include <QString>

struct NamePolicy {
    // False: names are used as they are.
    bool sanitize = false;

    // `" * : < > ? \ |` and the control characters U+0001 to U+001F.
    static bool refused(QChar c);
    // Every refused character becomes "_".
    QString replaceRefused(const QString& name) const;
    // Trailing dots and spaces dropped.
    QString dropTrailing(const QString& name) const;
};
