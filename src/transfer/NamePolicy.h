#pragma once
// Which names one transfer's target takes. Most Linux file systems take any name; exFAT,
// FAT32 and NTFS (the drives people carry) refuse some characters and drop trailing dots
// and spaces, FAT32 through its FUSE driver refuses every name beyond ASCII, and Windows
// cannot open a file named like one of its devices there. A run finds out once
// (TargetVolume::probeNames) and names every file and folder through the same policy.
#include <QString>
#include <QStringView>

struct NamePolicy {
    // False: names are used as they are.
    bool sanitize = false;
    // Names beyond ASCII are refused: they are spelled in ASCII (asciiSpelling).
    bool asciiOnly = false;
    // A Windows device name gets "_" (deviceNameLength).
    bool deviceNames = false;

    // `" * : < > ? \ |` and the control characters U+0001 to U+001F and U+007F (DEL).
    static bool refused(QChar c);
    // The same name every time: each character beyond ASCII decomposed, its combining
    // marks dropped, and whatever is still beyond ASCII (or a ":" or "/" it decomposed to)
    // "_", one per code point.
    static QString asciiSpelling(const QString& name);
    // The length of the Windows device name (CON, PRN, AUX, NUL, COM1 to COM9, LPT1 to LPT9,
    // any letter case) the name is, alone or before a "." or blanks; 0 when it is none.
    static qsizetype deviceNameLength(QStringView name);
    // Spelled in ASCII when asciiOnly; every refused character becomes "_".
    QString replaceRefused(const QString& name) const;
    // Trailing dots and spaces dropped.
    QString dropTrailing(const QString& name) const;
    // "_" after a Windows device name, when deviceNames.
    QString markDeviceName(const QString& name) const;
};
