#pragma once
// The program's pictures: player buttons, the clear-search button, the category and
// playlist icons and the logo, with their double-resolution variants. Each accessor
// reads its PNG from the resource folder at its first successful use and keeps it for
// the whole run; a failed read is retried at the next call. Main thread only.
//
// The resource folder is the Qt resource tree ":/Resources/" compiled into the program;
// tests point it at a folder of their own. Help texts live below the same root.
#include <QIcon>
#include <QPixmap>
#include <QString>

class QPainter;

namespace AppResources {
// The resource folder, ending in "/" (default ":/Resources/").
QString root();
// Points the resource folder elsewhere (empty restores the default) and forgets every
// kept picture; for tests.
void setRoot(const QString& folder);
// root() + relativePath.
QString path(const QString& relativePath);
}  // namespace AppResources

namespace WindowPictures {

enum class Id {
    Button_Previous_Song, Button_Previous_Song2x,
    Button_Next_Song, Button_Next_Song2x,
    Button_Play, Button_Play2x,
    Button_Stop_Song, Button_Stop_Song2x,
    Knob_Volume, Knob_Volume2x,
    SearchDeleteAll,
    AppImageFerrylark_png,
    icon_all_media, icon_all_media2x,
    icon_music, icon_music2x,
    icon_movies, icon_movies2x,
    icon_tv_shows, icon_tv_shows2x,
    icon_podcasts, icon_podcasts2x,
    icon_itunes_u, icon_itunes_u2x,
    icon_books, icon_books2x,
    icon_notes, icon_notes2x,
    icon_playlist, icon_playlist2x,
    icon_smart_playlist, icon_smart_playlist2x,
};
constexpr int kCount = 32;

struct Entry {
    Id id;
    const char* accessor;  // the accessor's name
    const char* fileName;  // the file read from the resource folder
    int width;             // size in pixels
    int height;
};
// The table, in the order of Id.
const Entry& entry(Id id);

// The kept picture, read now when none is kept yet; null when it cannot be read (logged
// once until it is read). Never throws. Copies share the one kept picture.
QPixmap picture(Id id);

// Forgets every kept picture and the failures logged; for tests.
void resetCache();
// How many times a picture file was opened since the last reset; for tests.
int fileReads();

// Draws `plain` at its own size at `topLeft` when `backingScale` is exactly 1.0, else the
// whole of `double2x` scaled to half its pixel size there. A null picture draws nothing.
void drawForScale(QPainter& painter, const QPoint& topLeft, Id plain, Id double2x, double backingScale);
// An icon holding both resolutions (for the category tree); an unread picture is left out.
QIcon iconPair(Id plain, Id double2x);

// One accessor per picture, named after its file.
inline QPixmap Button_Previous_Song() { return picture(Id::Button_Previous_Song); }
inline QPixmap Button_Previous_Song2x() { return picture(Id::Button_Previous_Song2x); }
inline QPixmap Button_Next_Song() { return picture(Id::Button_Next_Song); }
inline QPixmap Button_Next_Song2x() { return picture(Id::Button_Next_Song2x); }
inline QPixmap Button_Play() { return picture(Id::Button_Play); }
inline QPixmap Button_Play2x() { return picture(Id::Button_Play2x); }
inline QPixmap Button_Stop_Song() { return picture(Id::Button_Stop_Song); }
inline QPixmap Button_Stop_Song2x() { return picture(Id::Button_Stop_Song2x); }
inline QPixmap Knob_Volume() { return picture(Id::Knob_Volume); }
inline QPixmap Knob_Volume2x() { return picture(Id::Knob_Volume2x); }
inline QPixmap SearchDeleteAll() { return picture(Id::SearchDeleteAll); }
inline QPixmap AppImageFerrylark_png() { return picture(Id::AppImageFerrylark_png); }
inline QPixmap icon_all_media() { return picture(Id::icon_all_media); }
inline QPixmap icon_all_media2x() { return picture(Id::icon_all_media2x); }
inline QPixmap icon_music() { return picture(Id::icon_music); }
inline QPixmap icon_music2x() { return picture(Id::icon_music2x); }
inline QPixmap icon_movies() { return picture(Id::icon_movies); }
inline QPixmap icon_movies2x() { return picture(Id::icon_movies2x); }
inline QPixmap icon_tv_shows() { return picture(Id::icon_tv_shows); }
inline QPixmap icon_tv_shows2x() { return picture(Id::icon_tv_shows2x); }
inline QPixmap icon_podcasts() { return picture(Id::icon_podcasts); }
inline QPixmap icon_podcasts2x() { return picture(Id::icon_podcasts2x); }
inline QPixmap icon_itunes_u() { return picture(Id::icon_itunes_u); }
inline QPixmap icon_itunes_u2x() { return picture(Id::icon_itunes_u2x); }
inline QPixmap icon_books() { return picture(Id::icon_books); }
inline QPixmap icon_books2x() { return picture(Id::icon_books2x); }
inline QPixmap icon_notes() { return picture(Id::icon_notes); }
inline QPixmap icon_notes2x() { return picture(Id::icon_notes2x); }
inline QPixmap icon_playlist() { return picture(Id::icon_playlist); }
inline QPixmap icon_playlist2x() { return picture(Id::icon_playlist2x); }
inline QPixmap icon_smart_playlist() { return picture(Id::icon_smart_playlist); }
inline QPixmap icon_smart_playlist2x() { return picture(Id::icon_smart_playlist2x); }

}  // namespace WindowPictures
