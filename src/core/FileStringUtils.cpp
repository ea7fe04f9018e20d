/*
 * Deletes, lists, probes and names files, and holds the text helpers that go with them. A deletion
 * through dfiif must first pass refusal, which resolves links and lets a path go only when it lies
 * in an allowed folder and holds neither the home nor the program's folder. The write tests share
 * probeWrite, which touches nothing but a file it has just created. Extra delete roots, text
 * measurer and clock are shared state behind one mutex, held only while they are read or set,
 * never while the measurer or the clock runs.
 */
#include "core/FileStringUtils.h"

#include <system_error>

#include <fcntl.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QThread>
#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <mutex>

#include "core/App.h"
#include "core/AppConstants.h"
#include "core/ExceptionReporter.h"
#include "core/Exceptions.h"
#include "core/Logger.h"
#include "core/MessageViews.h"
#include "core/Paths.h"
#include "core/SpecialFolders.h"
#include "core/SystemUtils.h"
#include "core/TextCI.h"

namespace FileStringUtils {
namespace {

std::mutex g_mutex;  // guards the three below
QList<FolderItem> g_extraRoots;
std::shared_ptr<TextMeasurer> g_measurer;
std::function<QDateTime()> g_clock;

QString two(int v) { return QStringLiteral("%1").arg(v, 2, 10, QLatin1Char('0')); }

void requireItem(const FolderItem& item, const char* what) {
    if (item.isNull()) throw NilObjectException(QStringLiteral("Nil %1").arg(QLatin1String(what)));
}

// The real location of a path for the safety test of dfiif: the deepest existing
// ancestor is resolved (so a link in a parent cannot lead out of an allowed folder), the
// rest, the last component included, stays as written (a link itself is removed, never
// followed).
QString resolvedForCheck(const QString& posixPath) {
    const QString clean = Paths::cleanPosix(posixPath);
    if (clean == QLatin1String("/")) return clean;
    const qsizetype slash = clean.lastIndexOf('/');
    QString parent = slash <= 0 ? QStringLiteral("/") : clean.left(slash);
    QString tail = clean.mid(slash + 1);
    // Moves missing folders from `parent` to `tail` until something exists. If /tmp/a is a link to
    // /data and "new" is missing, /tmp/a/new/x ends with parent /tmp/a and tail "new/x", and so
    // resolves to /data/new/x.
    while (parent != QLatin1String("/") && !QFileInfo::exists(parent)) {
        const qsizetype s = parent.lastIndexOf('/');
        tail = parent.mid(s + 1) + '/' + tail;
        parent = s <= 0 ? QStringLiteral("/") : parent.left(s);
    }
    QString real = QFileInfo(parent).canonicalFilePath();
    // The canonical path is empty when the folder vanished since the loop or cannot be resolved;
    // the written path then stands in.
    if (real.isEmpty()) real = parent;
    return Paths::cleanPosix(real == QLatin1String("/") ? '/' + tail : real + '/' + tail);
}

// Unlike resolvedForCheck this follows the last component too: a root that is itself a link must
// be compared at its real place, where the resolved item paths lie. A null folder gives an empty
// text, which strictlyInside answers with false.
QString resolvedFolder(const FolderItem& folder) {
    if (folder.isNull()) return {};
    const QString real = QFileInfo(folder.posixPath()).canonicalFilePath();
    return real.isEmpty() ? resolvedForCheck(folder.posixPath()) : real;
}

// The root itself does not count, so an allowed folder can be emptied through dfiif but not
// removed by virtue of its own entry.
bool strictlyInside(const QString& path, const QString& root) {
    if (path.isEmpty() || root.isEmpty() || path == root) return false;
    return Paths::isInside(path, root);
}

// Works before the constants are set up as well: until they name a temp folder, a fixed folder in
// the cache stands in.
FolderItem programTempFolder() {
    if (AppConstants* c = App::Constants(); c && !c->tempFolder.isNull()) return c->tempFolder;
    return SpecialFolders::internetCache().child(QStringLiteral("Ferrylark"));
}

FolderItem logsFolder() {
    if (AppConstants* c = App::Constants(); c && !c->logFile.isNull()) return c->logFile.parent();
    return SpecialFolders::logs();
}

void logAppFolderRefusal(const FolderItem& item) {
    Logger::lg(QStringLiteral("Error 9883: Please choose from the Help menu \"Email\" and send the Application "
                              "Logfile to the author, thank you."),
               QStringLiteral("toUser FontRed sendErrMsg"));
    // The second entry adds the path and the call chain and leaves out the toUser mark of the
    // first.
    Logger::lg(QStringLiteral("Error 9883: ") + item.absolutePath() + QLatin1Char('\n') + QStringLiteral("Stack: ") +
                   Logger::callChain_get(),
               QStringLiteral("sendErrMsg"));
}

// Why a deletion is refused, or empty when it may go ahead. "app" marks the program's folder.
QString refusal(const FolderItem& item, const FolderItem& extraRoot) {
    // The order matters: all refusals come before the first permission, so not even an extra root
    // of "/" can open the home or the program's folder for deletion.
    const QString raw = item.posixPath();
    if (raw.isEmpty() || !raw.startsWith('/')) return QStringLiteral("path");
    const QString appFolder = SpecialFolders::applicationFolder().posixPath();
    // Compared as written, before any link is resolved and without regard to case; the test after
    // the resolving catches the same folder under another path.
    if (TextCI::equals(raw, appFolder)) return QStringLiteral("app");
    const QString path = resolvedForCheck(raw);
    if (path == QLatin1String("/")) return QStringLiteral("root");
    // Never the home folder or the program's folder, nor anything that holds them.
    const QString home = resolvedFolder(SpecialFolders::home());
    // Asks whether home lies in `path`, not the reverse: with home at /home/u, deleting /home is
    // refused, while /home/u/x goes on to the tests below.
    if (!home.isEmpty() && Paths::isInside(home, path)) return QStringLiteral("home");
    const QString app = resolvedFolder(SpecialFolders::applicationFolder());
    if (path == app) return QStringLiteral("app");  // the same folder reached through a link
    if (!app.isEmpty() && Paths::isInside(app, path)) return QStringLiteral("app holder");
    const FolderItem temp = programTempFolder();
    // The program's temp folder is the one allowed folder that may go as a whole; for the others
    // only what lies inside them may.
    if (!temp.isNull() && path == resolvedFolder(temp)) return {};
    for (const FolderItem& root : allowedDeleteRoots())
        if (strictlyInside(path, resolvedFolder(root))) return {};
    // `extraRoot` counts for this one call, whereas a folder given to addAllowedDeleteRoot stays
    // allowed until the program ends.
    if (!extraRoot.isNull() && strictlyInside(path, resolvedFolder(extraRoot))) return {};
    return QStringLiteral("outside");
}

bool isHiddenName(const QString& name) { return startsWith(name, QStringLiteral(".")); }

// The names in a folder, in the order the listing uses: letters without regard to case,
// then exact.
QStringList sortedEntries(const QString& folder) {
    // The System flag brings in broken links and special files such as sockets, which QDir would
    // otherwise leave out. Sorting is left to the lines below.
    QStringList names =
        QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::NoSort);
    std::sort(names.begin(), names.end(), [](const QString& a, const QString& b) {
        // The exact comparison settles ties, so names that differ only in case have a fixed order:
        // "b", "a", "A" become "A", "a", "b".
        const int ci = QString::compare(TextCI::fold(a), TextCI::fold(b));
        return ci != 0 ? ci < 0 : a < b;
    });
    return names;
}

// Creates `path` exclusively (never an existing file or link), writes one blank, closes.
// Returns 1 on success, 0 on failure, -1 when the name is taken.
int probeWrite(const QString& path, int* err = nullptr) {
    const QByteArray native = QFile::encodeName(path);
    const int fd = ::open(native.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        if (err) *err = errno;
        return errno == EEXIST ? -1 : 0;
    }
    bool ok = ::write(fd, " ", 1) == 1;
    if (!ok && err) *err = errno;
    // Some file systems, network ones above all, report a failed write only at close. An earlier
    // write error is kept in `err` rather than overwritten.
    if (::close(fd) != 0 && ok) {
        if (err) *err = errno;
        ok = false;
    }
    ::unlink(native.constData());  // only ever the file created here
    return ok ? 1 : 0;
}

}  // namespace

// Month, day and time are padded to two digits (3 becomes "03"), so texts with four-digit years
// sort in order of time.
QString dateTimeText(const QDateTime& date) {
    const QDate d = date.date();
    const QTime t = date.time();
    return QString::number(d.year()) + '.' + two(d.month()) + '.' + two(d.day()) + ' ' + two(t.hour()) + ':' +
           two(t.minute()) + ':' + two(t.second());
}

QList<FolderItem> allowedDeleteRoots() {
    // The four fixed roots are worked out anew on each call, as the constants may come later, and
    // before the lock is taken, so that no outside code runs under it.
    QList<FolderItem> roots{programTempFolder(), logsFolder(), SpecialFolders::preferences(),
                            SpecialFolders::temporary()};
    std::lock_guard<std::mutex> lock(g_mutex);
    roots.append(g_extraRoots);
    return roots;
}

void addAllowedDeleteRoot(const FolderItem& folder) {
    if (folder.isNull()) return;
    std::lock_guard<std::mutex> lock(g_mutex);
    if (!g_extraRoots.contains(folder)) g_extraRoots.append(folder);
}

// True means that nothing is left at the path, so an allowed item that was already missing counts
// as deleted. False covers a null item, a refusal, a reported exception and a deletion that left
// something behind. `step` tells the exception report how far the call came.
bool dfiif(const FolderItem& item, const FolderItem& extraRoot) {
    QString step;
    try {
        if (item.isNull()) return false;
        step = QStringLiteral("start");
        const QString why = refusal(item, extraRoot);
        if (why == QLatin1String("app")) {
            logAppFolderRefusal(item);
            return false;
        }
        if (!why.isEmpty()) {
            Logger::lg(QStringLiteral("dfiif refused: ") + item.posixPath(), QStringLiteral("sendErrMsg"));
            return false;
        }
        step = QStringLiteral("mac");
        std::error_code ec;  // a failure shows in the check below
        // The path goes in as written, not as resolved: remove_all removes a link itself and
        // leaves its target alone.
        std::filesystem::remove_all(std::filesystem::path(QFile::encodeName(item.posixPath()).toStdString()), ec);
        step = QStringLiteral("check");
        return !SystemUtils::folderItem_exists(item);
    } catch (const RuntimeException& e) {
        // HandleException raises EndException and ThreadEndException again, so these two leave
        // dfiif; the others end in the false below.
        ExceptionReporter::HandleException(e, QStringLiteral("dfiif"), step, true, true, true);
    } catch (const std::exception& e) {
        // Only foreign exceptions such as std::bad_alloc get here; the clause above must come
        // first so that a RuntimeException keeps its own type.
        ExceptionReporter::HandleException(toRuntimeException(e), QStringLiteral("dfiif"), step, true, true, true);
    }
    return false;
}

// Walks with a stack of its own instead of calling itself, so deep trees cost no call stack. The
// start folder is never part of the result.
QList<FolderItem> folder_list(const FolderItem& folder, const QString& filter, bool recursive, bool skipHidden) {
    requireItem(folder, "folder");
    QList<FolderItem> files, folders;
    QList<FolderItem> stack{folder};
    while (!stack.isEmpty()) {
        const FolderItem current = stack.takeLast();
        // Skipping a hidden folder here drops all that lies under it. The start folder is tested
        // too: when its own name is hidden, the result is empty.
        if (skipHidden && isHiddenName(current.name())) continue;
        if (!(current == folder)) folders.append(current);
        QList<FolderItem> subfolders;
        for (const QString& name : sortedEntries(current.posixPath())) {
            const FolderItem entry = current.child(name);
            if (entry.isNull()) continue;
            const QFileInfo fi(entry.posixPath());
            // exists() follows links and is false for a broken one; the second test keeps such
            // links in the list.
            if (!fi.exists() && !fi.isSymLink()) continue;  // gone meanwhile
            // A link is an entry of its own: never opened, so a link loop cannot trap the walk.
            if (fi.isDir() && !fi.isSymLink()) {
                if (recursive) stack.append(entry);
                else folders.append(entry);
            } else if (!(skipHidden && isHiddenName(name))) {
                // Links to folders land here too, so callers find them among the files.
                files.append(entry);
            }
        }
    }
    if (TextCI::equals(filter, QStringLiteral("folders"))) return folders;
    if (TextCI::equals(filter, QStringLiteral("filesANDfolders"))) return files + folders;
    return files;
}

// `testFile` is a file to try in the folder, not the folder itself. It need not exist, and it is
// gone again after the test.
bool folder_canWrite(const FolderItem& testFile) {
    try {
        if (testFile.isNull()) return false;
        const int first = probeWrite(testFile.posixPath());
        if (first >= 0) return first == 1;
        // Something is already there: it stays untouched; a fresh name beside it answers.
        const FolderItem parent = testFile.parent();
        if (parent.isNull()) return false;
        // Only a taken name leads to another try; success or any other failure answers at once.
        // Sixteen taken names in a row count as not writable.
        for (int i = 0; i < 16; ++i) {
            const FolderItem probe = parent.child(
                QStringLiteral(".%1.probe-%2").arg(testFile.name()).arg(QRandomGenerator::global()->generate(), 8, 16,
                                                                        QLatin1Char('0')));
            const int r = probeWrite(probe.posixPath());
            if (r >= 0) return r == 1;
        }
    } catch (...) {
    }
    return false;
}

// The last dot counts and is part of the result: "a.tar.gz" gives ".gz". A single dot in front
// marks a hidden name, not an extension, so ".profile" gives an empty text but ".a.txt" gives
// ".txt".
QString name_extension(const QString& name) {
    const qsizetype dots = name.count('.');
    if (dots == 0 || (dots == 1 && name.startsWith('.'))) return {};
    return name.mid(name.lastIndexOf('.'));
}

// Must use the same test as name_extension, so that both results joined give the name again;
// name_dateStamped and file_unique rely on it.
QString name_withoutExtension(const QString& name) {
    const qsizetype dots = name.count('.');
    if (dots == 0 || (dots == 1 && name.startsWith('.'))) return name;
    return name.left(name.lastIndexOf('.'));
}

QString errnoText(int err) { return QString::fromStdString(std::generic_category().message(err)); }

// Returns the reason as text, empty when the folder can be used. It is not a mere test: missing
// folders, parents included, are created and stay.
QString whyFolderUnusable(const FolderItem& folder) {
    if (folder.isNull()) return QStringLiteral("no folder is set");
    const QByteArray native = QFile::encodeName(folder.posixPath());
    std::error_code ec;
    std::filesystem::create_directories(native.toStdString(), ec);
    if (ec) return QString::fromStdString(ec.message());
    if (!folder.isDirectory()) return errnoText(ENOTDIR);
    // Making an entry in a folder needs both the write and the search right.
    if (::access(native.constData(), W_OK | X_OK) != 0) return errnoText(errno);
    // A full disk makes folders (no block needed on some) but takes no byte.
    const QString probe = folder.posixPath() + QStringLiteral("/.ferrylark-probe-%1-%2")
                                                   .arg(::getpid())
                                                   .arg(QRandomGenerator::global()->generate(), 8, 16, QLatin1Char('0'));
    int err = 0;
    if (probeWrite(probe, &err) == 0) return errnoText(err);
    return QString();
}

QString file_extension(const FolderItem& file) {
    requireItem(file, "file");
    return name_extension(file.name());
}

QString file_nameWithoutExtension(const FolderItem& file) {
    requireItem(file, "file");
    return name_withoutExtension(file.name());
}

QString name_dateStamped(const QString& name) {
    QString stamp = dateTimeText(now());
    // Some file systems refuse ':' in names, so the time reads 09_07_02.
    stamp.replace(':', '_');
    return name_withoutExtension(name) + ' ' + stamp + name_extension(name);
}

// SQLite keeps -wal and -shm beside a database in WAL mode and -journal in rollback mode. The four
// belong together when a database is moved or deleted; they are only named here, not checked for
// existence.
QStringList sqliteFilesOf(const QString& path) {
    return {path, path + QStringLiteral("-wal"), path + QStringLiteral("-shm"), path + QStringLiteral("-journal")};
}

// Returns `file` itself when its name is free. The name is only found, not reserved, so the caller
// has to create the file.
FolderItem file_unique(const FolderItem& file, const QString& mode) {
    requireItem(file, "file");
    const QString base = file_nameWithoutExtension(file);
    const QString ext = file_extension(file);
    const bool dateStamp = TextCI::equals(mode, QStringLiteral("date stamp"));
    const FolderItem parent = file.parent();
    FolderItem candidate = file;
    int counter = 1;
    while (candidate.exists()) {
        // Counted up before use, so the first try after "a.txt" is "a 2.txt", then "a 3.txt".
        ++counter;
        QString name;
        if (dateStamp) {
            // Built from the original name, not from the last candidate, so stamps do not pile up.
            // The loop needs a clock that moves on, which also holds for one given to setClock.
            name = name_dateStamped(file.name());
        } else {
            name = base + ' ' + QString::number(counter) + ext;
        }
        const FolderItem next = parent.child(name);
        if (next.isNull()) return {};
        // Same stamp as the last try: wait a little for the clock instead of spinning.
        if (dateStamp && next == candidate) QThread::msleep(10);
        candidate = next;
    }
    return candidate;
}

bool contains(const QString& text, const QString& part) { return TextCI::contains(text, part); }

bool endsWith(const QString& text, const QString& part) {
    if (part.isEmpty()) return true;
    // right() returns the whole text when asked for more than it has, so the length is tested
    // first.
    if (part.size() > text.size()) return false;
    return TextCI::equals(text.right(part.size()), part);
}

bool startsWith(const QString& text, const QString& part, bool caseSensitive) {
    if (part.isEmpty()) return true;
    if (part.size() > text.size()) return false;
    const QString head = text.left(part.size());
    return caseSensitive ? head == part : TextCI::equals(head, part);
}

QStringList splitLines(const QString& text, const QString& separator) {
    if (!separator.isEmpty()) return TextCI::split(text, separator);
    // Without a separator, one LF anywhere makes LF the line end, else CR. In CRLF text the CR
    // therefore stays at the end of its line: "a\r\nb" gives "a\r" and "b".
    return text.split(text.contains(QChar(10)) ? QChar(10) : QChar(13), Qt::KeepEmptyParts);
}

QString textAfter(const QString& text, const QString& marker) {
    const qsizetype pos = TextCI::indexOf(text, marker);
    return pos < 0 ? text : text.mid(pos + marker.size());
}

QString textBefore(const QString& text, const QString& marker) {
    const qsizetype pos = TextCI::indexOf(text, marker);
    return pos < 0 ? text : text.left(pos);
}

QString textBetween(const QString& text, const QString& startMarker, const QString& endMarker, bool trim) {
    // Both markers are looked for first because textAfter and textBefore return the whole text
    // when theirs is missing.
    if (TextCI::indexOf(text, startMarker) < 0 || TextCI::indexOf(text, endMarker) < 0) return {};
    QString out = textBefore(textAfter(text, startMarker), endMarker);
    if (trim) {
        // Only these four characters are trimmed; QString::trimmed would also take others, such as
        // the non-breaking space.
        auto blank = [](QChar c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
        qsizetype b = 0, e = out.size();
        while (b < e && blank(out[b])) ++b;
        while (e > b && blank(out[e - 1])) --e;
        out = out.mid(b, e - b);
    }
    return out;
}

int roundTextHeight(int wrappedHeight, int lineHeight) {
    int h = wrappedHeight;
    const int l = lineHeight;
    // Also keeps the modulo below from dividing by zero.
    if (l <= 0) return 0;
    if (h < l) h = l;
    if (h < l + 2) h = l;  // up to one pixel over a line still counts as one line
    // With a line height of 20, a height of 45 leaves 5, adds 15 and gives 60; a height of 21 was
    // set to 20 above and stays 20.
    int r = h % l;
    if (l < h) r = l - r;
    return h + r;
}

int textHeight(const QString& text, int width, const QString& fontName, int fontSize, bool bold) {
    std::shared_ptr<TextMeasurer> m;
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        // The copy keeps the measurer alive while it works, even if setTextMeasurer replaces it
        // meanwhile. Without a measurer the height is 0.
        m = g_measurer;
    }
    if (!m) return 0;
    return roundTextHeight(m->wrappedHeight(text, width, fontName, fontSize, bold),
                           m->lineHeight(fontName, fontSize, bold));
}

void setTextMeasurer(std::shared_ptr<TextMeasurer> measurer) {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_measurer = std::move(measurer);
}

void setClock(std::function<QDateTime()> clock) {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_clock = std::move(clock);
}

QDateTime now() {
    std::function<QDateTime()> clock;
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        // Copied so that the clock runs outside the lock: the mutex is not recursive, and a clock
        // that called back into setClock would block for good. An empty clock means the system's
        // local time.
        clock = g_clock;
    }
    return clock ? clock() : QDateTime::currentDateTime();
}

}  // namespace FileStringUtils
