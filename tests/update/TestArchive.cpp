/*
 * Builds the archives and release contents that the update tests install. releaseEntries() lists
 * the entries of a small release, with markerJson() supplying its marker, and writeTarGz() turns
 * such a list into a compressed tar file through libarchive. Entries are written in list order and
 * without any check of names, modes or link targets, so tests can also create archives that an
 * installer has to refuse.
 */
#include "TestArchive.h"

#include <archive.h>
#include <archive_entry.h>
#include <sys/stat.h>

#include <QFile>

#include "update/UpdateInstall.h"

bool writeTarGz(const QString& path, const QList<TestEntry>& entries) {
    archive* a = archive_write_new();
    archive_write_add_filter_gzip(a);
    archive_write_set_format_pax_restricted(a);
    if (archive_write_open_filename(a, QFile::encodeName(path).constData()) != ARCHIVE_OK) {
        archive_write_free(a);
        return false;
    }
    // A failed entry does not stop the loop; the failure is remembered, so the archive is still
    // closed and freed before false is returned.
    bool ok = true;
    for (const TestEntry& e : entries) {
        archive_entry* entry = archive_entry_new();
        archive_entry_set_pathname(entry, e.name.toUtf8().constData());
        archive_entry_set_perm(entry, e.mode);
        switch (e.kind) {
        case TestEntry::File:
            archive_entry_set_filetype(entry, AE_IFREG);
            archive_entry_set_size(entry, e.content.size());
            break;
        case TestEntry::Folder:
            archive_entry_set_filetype(entry, AE_IFDIR);
            break;
        case TestEntry::Symlink:
            archive_entry_set_filetype(entry, AE_IFLNK);
            archive_entry_set_symlink(entry, e.target.toUtf8().constData());
            break;
        case TestEntry::Hardlink:
            // A hard link is a regular file entry with a link target. It gets no size and no data,
            // because its content is that of the target.
            archive_entry_set_filetype(entry, AE_IFREG);
            archive_entry_set_hardlink(entry, e.target.toUtf8().constData());
            break;
        case TestEntry::Fifo:
            archive_entry_set_filetype(entry, AE_IFIFO);
            break;
        case TestEntry::CharDevice:
            archive_entry_set_filetype(entry, AE_IFCHR);
            archive_entry_set_rdevmajor(entry, 1);
            archive_entry_set_rdevminor(entry, 3);
            break;
        }
        if (archive_write_header(a, entry) != ARCHIVE_OK) ok = false;
        // archive_write_data returns the number of bytes written or a negative error, so a short
        // write counts as a failure too.
        if (e.kind == TestEntry::File && !e.content.isEmpty() &&
            archive_write_data(a, e.content.constData(), size_t(e.content.size())) != e.content.size())
            ok = false;
        archive_entry_free(entry);
    }
    // Closing writes out what is still buffered, so an error such as a full disk may appear only
    // here.
    if (archive_write_close(a) != ARCHIVE_OK) ok = false;
    archive_write_free(a);
    return ok;
}

QByteArray markerJson(const QString& version, const QString& build) {
    // Both values are inserted as they are, without JSON escaping, so they must not contain quotes
    // or backslashes.
    return QStringLiteral("{\"version\": \"%1\", \"build\": \"%2\"}\n").arg(version, build).toUtf8();
}

QList<TestEntry> releaseEntries(const QString& version, const QString& build, const QByteArray& program,
                                int programMode) {
    // The folder comes before the file inside it. The licence text contains the version, so two
    // releases differ in a resource as well as in the marker.
    return {
        {QStringLiteral("program-folder.json"), TestEntry::File, markerJson(version, build), 0644, {}},
        {UpdateInstall::programName(), TestEntry::File, program, programMode, {}},
        {QStringLiteral("resources/"), TestEntry::Folder, {}, 0755, {}},
        {QStringLiteral("resources/License.txt"), TestEntry::File, "licence text " + version.toUtf8(), 0644, {}},
    };
}
