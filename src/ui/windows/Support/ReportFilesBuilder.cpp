/*
 * Packs a report into a zip on the desktop: a system summary, the log file, the device database
 * copies and the files of the library folder. currentSources() gathers the places and the summary,
 * and build() works from that snapshot alone. The archive is written through libarchive to a .part
 * file and renamed at the end, so a failed or cancelled run leaves no incomplete zip under the
 * final name. The library source is the only shared state and is guarded by a mutex.
 */
#include "ui/windows/Support/ReportFilesBuilder.h"

#include <archive.h>
#include <archive_entry.h>

#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <memory>
#include <mutex>

#include "core/App.h"
#include "core/Exceptions.h"
#include "core/Globals.h"
#include "core/SpecialFolders.h"
#include "core/SystemEnvironment.h"
#include "itunes/ITunesBridge.h"

namespace ReportFilesBuilder {

namespace {
std::mutex g_mutex;
std::function<FolderItem()> g_librarySource;

// Frees the archive if build() is left by an exception, for example from the adding callback. Code
// that frees it earlier must set the pointer to nullptr, or it would be freed twice.
struct Writer {
    archive* a = nullptr;
    ~Writer() {
        if (a) archive_write_free(a);
    }
};

// Copies one file into the zip; false on a read or write failure or a cancel.
bool addFile(archive* a, const QString& path, const QString& name, const std::atomic<bool>& cancel, QString* error) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("cannot read ") + path;
        return false;
    }
    archive_entry* e = archive_entry_new();
    archive_entry_set_pathname(e, name.toUtf8().constData());
    archive_entry_set_filetype(e, AE_IFREG);
    archive_entry_set_perm(e, 0644);
    archive_entry_set_size(e, f.size());
    archive_entry_set_mtime(e, QFileInfo(f).lastModified().toSecsSinceEpoch(), 0);
    const int rc = archive_write_header(a, e);
    archive_entry_free(e);
    // Anything but ARCHIVE_OK ends the entry, so a mere warning from libarchive counts as a
    // failure too.
    if (rc != ARCHIVE_OK) {
        *error = QString::fromUtf8(archive_error_string(a));
        return false;
    }
    QByteArray buffer(256 * 1024, Qt::Uninitialized);
    qint64 left = f.size();
    while (left > 0) {
        // Asked before each block of up to 256 KiB, so a large file does not hold up a cancel. No
        // error text is set; build() recognises a cancel by the flag.
        if (cancel.load()) return false;
        const qint64 n = f.read(buffer.data(), std::min<qint64>(buffer.size(), left));
        // Zero here means the file has become shorter than the size declared in its header, so the
        // entry cannot be completed.
        if (n <= 0) {
            *error = QStringLiteral("cannot read ") + path;
            return false;
        }
        if (archive_write_data(a, buffer.constData(), size_t(n)) != n) {
            *error = QString::fromUtf8(archive_error_string(a));
            return false;
        }
        left -= n;
    }
    return true;
}

bool addText(archive* a, const QString& name, const QByteArray& text, QString* error) {
    archive_entry* e = archive_entry_new();
    archive_entry_set_pathname(e, name.toUtf8().constData());
    archive_entry_set_filetype(e, AE_IFREG);
    archive_entry_set_perm(e, 0644);
    archive_entry_set_size(e, text.size());
    archive_entry_set_mtime(e, QDateTime::currentSecsSinceEpoch(), 0);
    const int rc = archive_write_header(a, e);
    archive_entry_free(e);
    if (rc != ARCHIVE_OK || archive_write_data(a, text.constData(), size_t(text.size())) != text.size()) {
        *error = QString::fromUtf8(archive_error_string(a));
        return false;
    }
    return true;
}

// Device-database copies: the regular files below the temporary folder, except
// downloads and partial files of our own.
QStringList deviceCopies(const FolderItem& temp) {
    QStringList out;
    if (temp.isNull() || !temp.isDirectory()) return out;
    // Hidden files are included; symbolic links are neither listed nor followed.
    QDirIterator it(temp.posixPath(), QDir::Files | QDir::Hidden | QDir::NoSymLinks, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString p = it.next();
        if (p.endsWith(QStringLiteral(".part")) || p.endsWith(QStringLiteral(".tar.gz"))) continue;
        out << p;
    }
    // The iterator gives no fixed order; sorting makes the order in the zip repeatable.
    out.sort();
    return out;
}
}  // namespace

// Setting an empty function brings back the default, the folder reported by the iTunes bridge.
void setLibraryFolderSource(std::function<FolderItem()> source) {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_librarySource = std::move(source);
}

QString zipName(const QString& appName) { return appName + QStringLiteral(" Report.zip"); }

QString systemInformationText() {
    QStringList lines;
    if (AppConstants* c = App::Constants()) {
        lines << QStringLiteral("*App Name*: ") + c->appName << QStringLiteral("*App Version*: ") + c->version
              << QStringLiteral("*App Build*: ") + c->build;
    }
    try {
        const auto env = App::Environment();
        lines << QStringLiteral("*OS*: ") + env->osVersion() << QStringLiteral("*Distribution*: ") + env->distributionText()
              << QStringLiteral("*Kernel*: ") + env->kernelText() << QStringLiteral("*Language*: ") + env->languageName_get()
              << QStringLiteral("*Model*: ") + env->macModel() + QStringLiteral(". *CPU*: ") + env->cpuText()
              << QStringLiteral("*Mail*: ") + env->EmailClientDefault_get();
    } catch (const RuntimeException&) {
        lines << QStringLiteral("*Environment*: not available");
    }
    lines << QStringLiteral("*Date*: ") + QDateTime::currentDateTime().toString(Qt::ISODate);
    return lines.join(u'\n') + u'\n';
}

Sources currentSources() {
    Sources s;
    AppConstants& c = App::requireConstants();
    s.appName = c.appName;
    s.logFile = c.logFile;
    s.tempFolder = c.tempFolder;
    s.desktop = SpecialFolders::desktop();
    std::function<FolderItem()> library;
    {
        // Only the copy is made under the lock. The source is called after its release, so it may
        // itself call setLibraryFolderSource() without a deadlock.
        std::lock_guard<std::mutex> lock(g_mutex);
        library = g_librarySource;
    }
    if (library) {
        s.libraryFolder = library();
    } else if (auto bridge = Globals::iTunes()) {
        s.libraryFolder = bridge->LibraryLocation_get(false);  // the folder, not the file
    }
    s.systemInformation = systemInformationText();
    return s;
}

// Ends in one of three ways: ok, cancelled with no error text, or an error. A missing log file or
// library folder only adds a note, but a file that is there and cannot be read ends the whole
// build.
Result build(const Sources& s, const std::atomic<bool>& cancel, const std::function<void(const QString&)>& adding) {
    Result r;
    if (s.desktop.isNull()) {
        r.error = QStringLiteral("There is no desktop folder.");
        return r;
    }
    QDir().mkpath(s.desktop.posixPath());
    r.zipPath = s.desktop.posixPath() + u'/' + zipName(s.appName);
    const QString part = r.zipPath + QStringLiteral(".part");
    QFile::remove(part);
    Writer w;
    w.a = archive_write_new();
    archive_write_set_format_zip(w.a);
    // The common way out until the archive is closed. It frees the archive before removing the
    // file it writes to, and it reads the cancel flag so that a false from add() after a cancel is
    // not reported as an error.
    auto fail = [&](const QString& why) {
        archive_write_free(w.a);
        w.a = nullptr;
        QFile::remove(part);
        r.cancelled = cancel.load();
        r.error = r.cancelled ? QString() : why;
        r.ok = false;
        return r;
    };
    if (archive_write_open_filename(w.a, QFile::encodeName(part).constData()) != ARCHIVE_OK)
        return fail(QStringLiteral("cannot write ") + part);
    QString error;
    auto add = [&](const QString& path, const QString& name) {
        if (adding) adding(name);
        if (cancel.load()) return false;
        if (!addFile(w.a, path, name, cancel, &error)) return false;
        // Listed only after the file has been copied completely.
        r.entries << name;
        return true;
    };
    if (adding) adding(QStringLiteral("System Information.txt"));
    if (!addText(w.a, QStringLiteral("System Information.txt"), s.systemInformation.toUtf8(), &error)) return fail(error);
    r.entries << QStringLiteral("System Information.txt");
    if (cancel.load()) return fail(QString());
    if (!s.logFile.isNull() && QFileInfo(s.logFile.posixPath()).isFile()) {
        if (!add(s.logFile.posixPath(), s.logFile.name())) return fail(error);
    } else {
        r.notes << QStringLiteral("The log file was not found.");
    }
    for (const QString& p : deviceCopies(s.tempFolder)) {
        if (cancel.load()) return fail(QString());
        // The path below the temporary folder is kept, so a copy at one/two.db is stored as Device
        // Databases/one/two.db and equal names in different folders do not clash.
        const QString rel = QDir(s.tempFolder.posixPath()).relativeFilePath(p);
        if (!add(p, QStringLiteral("Device Databases/") + rel)) return fail(error);
    }
    if (!s.libraryFolder.isNull() && s.libraryFolder.isDirectory()) {
        // Takes the files directly in the library folder and does not descend into its subfolders.
        const QFileInfoList files = QDir(s.libraryFolder.posixPath()).entryInfoList(QDir::Files | QDir::Hidden | QDir::NoSymLinks, QDir::Name);
        for (const QFileInfo& fi : files) {
            if (cancel.load()) return fail(QString());
            if (!add(fi.absoluteFilePath(), QStringLiteral("Library/") + fi.fileName())) return fail(error);
        }
    } else {
        r.notes << QStringLiteral("Could not find the iTunes Library folder.");
    }
    if (cancel.load()) return fail(QString());
    // Closing writes the zip's central directory, without which the file is no usable archive. The
    // message is copied into a QString before fail() frees the archive that owns it.
    if (archive_write_close(w.a) != ARCHIVE_OK) return fail(QString::fromUtf8(archive_error_string(w.a)));
    archive_write_free(w.a);
    w.a = nullptr;
    if (cancel.load()) {
        QFile::remove(part);
        r.cancelled = true;
        return r;
    }
    // QFile::rename does not replace an existing file, so an earlier report has to go first. Until
    // this point it is untouched, and a build that failed or was cancelled leaves it in place.
    QFile::remove(r.zipPath);
    if (!QFile::rename(part, r.zipPath)) {
        QFile::remove(part);
        r.error = QStringLiteral("cannot rename ") + part;
        return r;
    }
    r.ok = true;
    return r;
}

}  // namespace ReportFilesBuilder
