#pragma once
// Writes gzip tar archives for the update tests, including entries a release must never
// hold (links, devices, set-id bits, escaping names).
#include <QByteArray>
#include <QList>
#include <QString>

struct TestEntry {
    enum Kind { File, Folder, Symlink, Hardlink, Fifo, CharDevice };
    TestEntry(QString entryName, Kind entryKind = File, QByteArray bytes = {}, int entryMode = 0644, QString linkTarget = {})
        : name(std::move(entryName)), kind(entryKind), content(std::move(bytes)), mode(entryMode), target(std::move(linkTarget)) {}
    QString name;
    Kind kind = File;
    QByteArray content;  // File
    int mode = 0644;
    QString target;      // Symlink, Hardlink
};

// Writes the archive; false on failure.
bool writeTarGz(const QString& path, const QList<TestEntry>& entries);

// The marker of a program folder.
QByteArray markerJson(const QString& version, const QString& build);

// A release with its marker, a program and a resource.
QList<TestEntry> releaseEntries(const QString& version, const QString& build, const QByteArray& program,
                                int programMode = 0755);
