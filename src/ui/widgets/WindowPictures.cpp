/*
 * Loads the program's pictures from the resource folder on demand and keeps each one in a slot
 * numbered by its Id. The table gives the file name and pixel size for the same number, so enum,
 * table and cache must stay in step. Drawing and icon building both fetch through picture(), and
 * changing the folder empties the cache. The state is global and has no lock.
 */
#include "ui/widgets/WindowPictures.h"

#include <QFile>
#include <QPainter>
#include <array>

#include "core/Logger.h"

namespace AppResources {
namespace {
QString g_root;
const QString kDefaultRoot = QStringLiteral(":/Resources/");
}  // namespace

QString root() { return g_root.isEmpty() ? kDefaultRoot : g_root; }

void setRoot(const QString& folder) {
    g_root = folder;
    // path() simply joins the two parts, so "/tmp/pics" must become "/tmp/pics/".
    if (!g_root.isEmpty() && !g_root.endsWith(QLatin1Char('/'))) g_root += QLatin1Char('/');
    // The kept pictures came from the former folder and would otherwise still be returned.
    WindowPictures::resetCache();
}

QString path(const QString& relativePath) { return root() + relativePath; }

}  // namespace AppResources

namespace WindowPictures {
namespace {

#define FL_PIC(name, file, w, h) Entry{Id::name, #name, file, w, h}
#define FL_PAIR(name, w, h) FL_PIC(name, #name ".png", w, h), FL_PIC(name##2x, #name "@2x.png", 2 * (w), 2 * (h))

// entry() indexes this by the Id's value, so a new picture goes to the same place here and in the
// enum, and kCount grows with it. With too few rows the rest would be zero-filled, without a
// compile error.
const std::array<Entry, kCount> kTable = {{
    FL_PAIR(Button_Previous_Song, 26, 12),
    FL_PAIR(Button_Next_Song, 26, 12),
    FL_PAIR(Button_Play, 18, 18),
    FL_PAIR(Button_Stop_Song, 18, 18),
    FL_PAIR(Knob_Volume, 16, 16),
    FL_PIC(SearchDeleteAll, "SearchDeleteAll.png", 16, 16),
    FL_PIC(AppImageFerrylark_png, "App1.png", 150, 150),
    FL_PAIR(icon_all_media, 20, 20),
    FL_PAIR(icon_music, 20, 20),
    FL_PAIR(icon_movies, 20, 20),
    FL_PAIR(icon_tv_shows, 20, 20),
    FL_PAIR(icon_podcasts, 20, 20),
    FL_PAIR(icon_itunes_u, 20, 20),
    FL_PAIR(icon_books, 20, 20),
    FL_PAIR(icon_notes, 20, 20),
    FL_PAIR(icon_playlist, 20, 20),
    FL_PAIR(icon_smart_playlist, 20, 20),
}};

#undef FL_PAIR
#undef FL_PIC

struct Slot {
    QPixmap pixmap;
    bool failureLogged = false;
};
// Made at first use: a QPixmap may only exist once the application object does.
std::array<Slot, kCount>& cache() {
    static std::array<Slot, kCount> kept;
    return kept;
}
int g_fileReads = 0;

}  // namespace

const Entry& entry(Id id) { return kTable[static_cast<size_t>(id)]; }

QPixmap picture(Id id) {
    Slot& slot = cache()[static_cast<size_t>(id)];
    if (!slot.pixmap.isNull()) return slot.pixmap;

    const Entry& e = entry(id);
    const QString file = AppResources::path(QString::fromLatin1(e.fileName));
    QPixmap loaded;
    QFile f(file);
    if (f.exists()) {
        // Counts each try on an existing file, even if opening or decoding then fails; a missing
        // file is not counted.
        ++g_fileReads;
        if (f.open(QIODevice::ReadOnly)) loaded.loadFromData(f.readAll(), "PNG");
    }
    if (loaded.isNull()) {
        // Painting asks again at every repaint: one line is enough.
        if (!slot.failureLogged) {
            slot.failureLogged = true;
            Logger::lg(QStringLiteral("Picture could not be read: ") + file);
        }
        return QPixmap();
    }
    slot.pixmap = loaded;
    slot.failureLogged = false;
    return slot.pixmap;
}

void resetCache() {
    for (Slot& s : cache()) s = Slot();
    g_fileReads = 0;
}

int fileReads() { return g_fileReads; }

// A scale of 1.25 also takes the double picture: Button_Play2x, 36 x 36 pixels, is drawn into 18 x
// 18 units, and the painter's own scaling decides how many device pixels that covers.
void drawForScale(QPainter& painter, const QPoint& topLeft, Id plain, Id double2x, double backingScale) {
    if (backingScale == 1.0) {
        const QPixmap p = picture(plain);
        if (!p.isNull()) painter.drawPixmap(topLeft, p);
        return;
    }
    const QPixmap p = picture(double2x);
    if (p.isNull()) return;
    const Entry& e = entry(double2x);
    const QRect source(0, 0, e.width, e.height);
    const QRect target(topLeft, QSize(e.width / 2, e.height / 2));
    painter.drawPixmap(target, p, source);
}

QIcon iconPair(Id plain, Id double2x) {
    QIcon icon;
    const QPixmap p = picture(plain);
    if (!p.isNull()) icon.addPixmap(p);
    QPixmap hi = picture(double2x);
    if (!hi.isNull()) {
        // Marks it as the high-resolution form of the same icon size. `hi` is a copy that detaches
        // here, so the kept picture retains its ratio.
        hi.setDevicePixelRatio(2.0);
        icon.addPixmap(hi);
    }
    return icon;
}

}  // namespace WindowPictures
