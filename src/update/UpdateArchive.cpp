/*
 * Unpacks a gzip-compressed tar archive into a folder that must not exist yet, and reports a
 * failure's reason through an optional string. For each entry, name, kind and permission bits are
 * checked before anything is written for it. The first entry that fails ends the run, and the
 * folder made so far is removed.
 */
#include "update/UpdateArchive.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QByteArray>
#include <QDir>
#include <QFileInfo>
#include <QStringList>
#include <filesystem>
#include <memory>
#include <vector>

namespace UpdateArchive {

namespace {

// archive_read_free also closes an open archive, so the many early returns of extract need no
// cleanup of their own.
struct ArchiveCloser {
    void operator()(archive* a) const { archive_read_free(a); }
};

// The entry's relative path split into components; empty when the name is unsafe.
QStringList safeComponents(const char* rawName) {
    if (!rawName) return {};
    const QString name = QString::fromUtf8(rawName);
    if (name.isEmpty() || name.startsWith(u'/') || name.contains(QChar(0)) || name.contains(u'\\')) return {};
    QStringList out;
    // Empty parts and "." are dropped, while ".." rejects the whole name: "./a//b" gives a and b,
    // but "a/../b" gives an empty list even though it would stay inside the target.
    for (const QString& part : name.split(u'/', Qt::SkipEmptyParts)) {
        if (part == QStringLiteral(".")) continue;
        if (part == QStringLiteral("..")) return {};
        out << part;
    }
    return out;
}

// A write may take fewer bytes than asked: if 60 of 100 are taken, the loop goes on at offset 60
// with 40 left. Interrupted calls are repeated; any other error returns false.
bool writeAll(int fd, const void* data, size_t size) {
    const char* p = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t n = ::write(fd, p, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        p += n;
        size -= size_t(n);
    }
    return true;
}

}  // namespace

bool extract(const QString& archivePath, const QString& target, QString* error) {
    // Only for failures after this call has made the target. The two checks below return by
    // themselves, so a folder that was there before is not deleted. The error code keeps a failed
    // removal from throwing.
    auto fail = [&](const QString& why) {
        if (error) *error = why;
        std::error_code ec;
        std::filesystem::remove_all(target.toStdString(), ec);
        return false;
    };
    if (QFileInfo::exists(target)) {
        if (error) *error = QStringLiteral("the folder to unpack into exists already");
        return false;
    }
    if (!QDir().mkpath(target)) {
        if (error) *error = QStringLiteral("cannot create ") + target;
        return false;
    }
    std::unique_ptr<archive, ArchiveCloser> a(archive_read_new());
    archive_read_support_filter_gzip(a.get());
    archive_read_support_format_tar(a.get());
    const QByteArray path = archivePath.toLocal8Bit();
    if (archive_read_open_filename(a.get(), path.constData(), 64 * 1024) != ARCHIVE_OK)
        return fail(QStringLiteral("cannot open the archive: ") + QString::fromUtf8(archive_error_string(a.get())));
    const QString root = QDir(target).absolutePath();
    archive_entry* entry = nullptr;
    std::vector<char> buffer(64 * 1024);
    while (true) {
        const int rc = archive_read_next_header(a.get(), &entry);
        if (rc == ARCHIVE_EOF) break;
        // Stricter than the library: an entry read with a mere warning also ends the run.
        if (rc != ARCHIVE_OK)
            return fail(QStringLiteral("damaged archive: ") + QString::fromUtf8(archive_error_string(a.get())));
        const QString shownName = QString::fromUtf8(archive_entry_pathname(entry));
        const QStringList parts = safeComponents(archive_entry_pathname(entry));
        const mode_t type = archive_entry_filetype(entry);
        const mode_t perm = archive_entry_perm(entry);
        // A hard link is not a file type of its own, so the type check that follows could not
        // single it out.
        if (archive_entry_hardlink(entry) || archive_entry_symlink(entry))
            return fail(QStringLiteral("archive entry is a link: ") + shownName);
        if (type != AE_IFREG && type != AE_IFDIR)
            return fail(QStringLiteral("archive entry is not a plain file or folder: ") + shownName);
        if (perm & (S_ISUID | S_ISGID | S_ISVTX))
            return fail(QStringLiteral("archive entry has set-id bits: ") + shownName);
        if (parts.isEmpty()) {
            // "./" itself is the root folder; any other empty or unsafe name is refused.
            const QString trimmed = shownName;
            if (type == AE_IFDIR && (trimmed == QStringLiteral(".") || trimmed == QStringLiteral("./"))) continue;
            return fail(QStringLiteral("archive entry has an unsafe name: ") + shownName);
        }
        const QString dest = root + u'/' + parts.join(u'/');
        // Every folder on the way was made by us from earlier entries (no links can exist).
        if (!QDir().mkpath(QFileInfo(dest).path()))
            return fail(QStringLiteral("cannot create the folder of ") + shownName);
        // The folder may be there already, because an entry "a/b" creates "a" before an entry for
        // "a" itself arrives; only a non-folder of that name is a clash.
        if (type == AE_IFDIR) {
            QFileInfo fi(dest);
            if (fi.exists() && !fi.isDir()) return fail(QStringLiteral("archive entry clashes: ") + shownName);
            // The mode set next always leaves the owner full access, so later entries can be
            // created inside: 0777 becomes 0755 and 0500 becomes 0700.
            if (!fi.exists() && !QDir().mkdir(dest)) return fail(QStringLiteral("cannot create ") + shownName);
            ::chmod(dest.toLocal8Bit().constData(), (perm & 0755) | 0700);
            continue;
        }
        // O_EXCL makes a second file entry of the same name fail instead of overwriting the first.
        // The mode keeps at least read and write for the owner: 0444 becomes 0644, before the
        // process umask applies.
        const int fd = ::open(dest.toLocal8Bit().constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                              (perm & 0755) | 0600);
        if (fd < 0) return fail(QStringLiteral("cannot write ") + shownName);
        bool ok = true;
        while (true) {
            const la_ssize_t n = archive_read_data(a.get(), buffer.data(), buffer.size());
            if (n == 0) break;
            if (n < 0 || !writeAll(fd, buffer.data(), size_t(n))) {
                ok = false;
                break;
            }
        }
        // Closed after a failed write too, so the descriptor does not leak. The result counts
        // because some file systems report a write error only here.
        if (::close(fd) != 0) ok = false;
        if (!ok) return fail(QStringLiteral("cannot unpack ") + shownName);
    }
    return true;
}

}  // namespace UpdateArchive
