// Draws the program's pictures (player buttons, clear-search button, category and
// playlist icons, logo) as flat glyphs and writes them as PNG files:
//
//     draw_window_pictures <folder>        (the project keeps them in resources/pictures)
//
// Every glyph is drawn in the plain picture's coordinates; the "@2x" file is the same
// drawing made at twice the size, so its edges are sharp rather than scaled up.
#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QTextStream>
#include <cmath>
#include <functional>

namespace {

using Draw = std::function<void(QPainter&)>;

// Shared by the four song buttons; knobVolume and the icons choose their own colours.
const QColor kPlayer(0x3c, 0x3c, 0x3c);

// Leaves the painter with no pen and with c as its brush, so a caller that strokes lines
// afterwards must set a pen again. Paths keep Qt's default odd-even rule: an area covered twice
// within one path stays unfilled.
void fillPath(QPainter& p, const QPainterPath& path, const QColor& c) {
    p.setPen(Qt::NoPen);
    p.setBrush(c);
    p.drawPath(path);
}

QPainterPath triangle(QPointF a, QPointF b, QPointF c) {
    QPainterPath t;
    t.moveTo(a);
    t.lineTo(b);
    t.lineTo(c);
    t.closeSubpath();
    return t;
}

// --- player ---

void previousSong(QPainter& p) {
    QPainterPath path;
    // The bar ends at x 7, where the first triangle's tip starts, and the second tip starts at 14,
    // so the shapes touch without overlapping.
    path.addRect(QRectF(5, 2, 2, 8));
    path.addPath(triangle({7, 6}, {14, 2}, {14, 10}));
    path.addPath(triangle({14, 6}, {21, 2}, {21, 10}));
    fillPath(p, path, kPlayer);
}

// Mirror image of previousSong about x 13, the middle of the 26 wide picture: the bar at 5 to 7
// there is at 19 to 21 here. A change to one needs the same change in the other.
void nextSong(QPainter& p) {
    QPainterPath path;
    path.addPath(triangle({5, 2}, {12, 6}, {5, 10}));
    path.addPath(triangle({12, 2}, {19, 6}, {12, 10}));
    path.addRect(QRectF(19, 2, 2, 8));
    fillPath(p, path, kPlayer);
}

void play(QPainter& p) { fillPath(p, triangle({5, 3}, {15, 9}, {5, 15}), kPlayer); }

void stopSong(QPainter& p) {
    QPainterPath path;
    path.addRoundedRect(QRectF(4, 4, 10, 10), 1.5, 1.5);
    fillPath(p, path, kPlayer);
}

void knobVolume(QPainter& p) {
    p.setPen(QPen(QColor(0x8a, 0x8a, 0x8a), 1));
    p.setBrush(QColor(0xf4, 0xf4, 0xf4));
    // The 1 wide outline is centred on the ellipse's edge, so at plain size the edge at 2.5 paints
    // the whole pixel from 2 to 3 rather than blurring over two.
    p.drawEllipse(QRectF(2.5, 2.5, 11, 11));
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0x9a, 0x9a, 0x9a));
    p.drawEllipse(QRectF(6.5, 6.5, 3, 3));
}

void searchDeleteAll(QPainter& p) {
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0xa8, 0xa8, 0xa8));
    p.drawEllipse(QRectF(2, 2, 12, 12));
    // The disc was drawn without a pen, so the cross needs one set here. Round caps carry each
    // stroke 0.8 past its end points.
    p.setPen(QPen(Qt::white, 1.6, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(5.5, 5.5), QPointF(10.5, 10.5));
    p.drawLine(QPointF(10.5, 5.5), QPointF(5.5, 10.5));
}

// --- logo: a ferry on waves under a lark, on a rounded square ---

void logo(QPainter& p) {
    QPainterPath back;
    back.addRoundedRect(QRectF(6, 6, 138, 138), 30, 30);
    // The gradient runs between the square's own top and bottom edges, 6 and 144, so both end
    // colours are reached inside it.
    QLinearGradient sky(0, 6, 0, 144);
    sky.setColorAt(0, QColor(0x4f, 0xa8, 0xe8));
    sky.setColorAt(1, QColor(0x1d, 0x5f, 0xa8));
    p.setPen(Qt::NoPen);
    p.setBrush(sky);
    p.drawPath(back);
    // Keeps what follows inside the rounded square; the water is drawn out past its sides and
    // bottom and relies on this.
    p.setClipPath(back);

    // hull and cabin
    QPainterPath hull;
    hull.moveTo(30, 92);
    hull.lineTo(120, 92);
    hull.lineTo(108, 110);
    hull.lineTo(42, 110);
    hull.closeSubpath();
    fillPath(p, hull, Qt::white);
    QPainterPath cabin;
    cabin.addRoundedRect(QRectF(48, 74, 50, 18), 4, 4);
    cabin.addRect(QRectF(80, 62, 8, 12));
    fillPath(p, cabin, QColor(0xf2, 0xf6, 0xfa));
    p.setBrush(QColor(0x1d, 0x5f, 0xa8));
    // Relies on fillPath having left no pen. The windows start at 53, 64, 75 and 86; the last ends
    // at 93, leaving 5 on either side of the cabin.
    for (int i = 0; i < 4; ++i) p.drawRoundedRect(QRectF(53 + i * 11, 78, 7, 7), 1.5, 1.5);

    // water
    QPainterPath water;
    water.moveTo(0, 112);
    // Each step draws a crest and a trough. A quadratic curve goes only halfway to its control
    // point, so the surface swings between 109 and 115, not 106 and 118. The last step starts at
    // 150 and ends at 175, beyond the clip.
    for (int x = 0; x <= 150; x += 25) {
        water.quadTo(x + 6.25, 106, x + 12.5, 112);
        water.quadTo(x + 18.75, 118, x + 25, 112);
    }
    water.lineTo(150, 150);
    water.lineTo(0, 150);
    water.closeSubpath();
    // Painted after the hull, whose bottom is at 110, so crests reaching 109 cover its lower edge.
    fillPath(p, water, QColor(0x12, 0x3f, 0x75));

    // the lark: two curved wings
    QPainterPath bird;
    bird.moveTo(58, 40);
    bird.quadTo(68, 30, 78, 44);
    bird.quadTo(88, 30, 100, 36);
    bird.quadTo(88, 36, 78, 50);
    bird.quadTo(68, 36, 58, 40);
    bird.closeSubpath();
    fillPath(p, bird, Qt::white);
    p.setClipping(false);
}

// --- category and playlist icons (20 x 20) ---

void allMedia(QPainter& p) {
    const QColor c(0x6e, 0x6e, 0x73);
    QPainterPath path;
    path.addRoundedRect(QRectF(3, 3, 6, 6), 1.2, 1.2);
    path.addRoundedRect(QRectF(11, 3, 6, 6), 1.2, 1.2);
    path.addRoundedRect(QRectF(3, 11, 6, 6), 1.2, 1.2);
    path.addRoundedRect(QRectF(11, 11, 6, 6), 1.2, 1.2);
    fillPath(p, path, c);
}

void music(QPainter& p) {
    const QColor c(0xe0, 0x45, 0x7b);
    QPainterPath path;
    path.addEllipse(QRectF(3, 13, 5, 4));
    path.addEllipse(QRectF(12, 11, 5, 4));
    path.addRect(QRectF(6.5, 5, 1.5, 10));
    path.addRect(QRectF(15.5, 3, 1.5, 10));
    QPainterPath beam;
    beam.moveTo(6.5, 5);
    beam.lineTo(17, 2.5);
    beam.lineTo(17, 5.5);
    beam.lineTo(6.5, 8);
    beam.closeSubpath();
    path.addPath(beam);
    fillPath(p, path.simplified(), c);
}

void movies(QPainter& p) {
    const QColor c(0x5b, 0x6e, 0xe1);
    QPainterPath frame;
    frame.addRoundedRect(QRectF(3, 3, 14, 14), 1.5, 1.5);
    QPainterPath holes;
    for (int i = 0; i < 4; ++i) {
        holes.addRect(QRectF(4.2, 4.5 + i * 3, 1.8, 1.6));
        holes.addRect(QRectF(14, 4.5 + i * 3, 1.8, 1.6));
    }
    holes.addRect(QRectF(7.5, 4.5, 5, 4.6));
    holes.addRect(QRectF(7.5, 10.9, 5, 4.6));
    // The holes are cut out of the frame, not painted over it, so the background shows through
    // them.
    fillPath(p, frame.subtracted(holes), c);
}

void tvShows(QPainter& p) {
    const QColor c(0x3a, 0x9b, 0xd9);
    QPainterPath screen;
    screen.addRoundedRect(QRectF(2, 4, 16, 11), 1.5, 1.5);
    QPainterPath inner;
    inner.addRect(QRectF(3.5, 5.5, 13, 8));
    QPainterPath path = screen.subtracted(inner);
    // Added after the subtraction; the foot starts 1 below the screen's lower edge at 15.
    path.addRect(QRectF(7, 16, 6, 1.5));
    fillPath(p, path, c);
}

void podcasts(QPainter& p) {
    const QColor c(0x9b, 0x59, 0xd0);
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(c, 1.6, Qt::SolidLine, Qt::RoundCap));
    // drawArc counts sixteenths of a degree, anticlockwise from three o'clock: 30 to 150 degrees
    // is an arch centred on the top. Both arcs and the dot share the centre (10, 10).
    p.drawArc(QRectF(3, 3, 14, 14), 30 * 16, 120 * 16);
    p.drawArc(QRectF(6, 6, 8, 8), 30 * 16, 120 * 16);
    p.setPen(Qt::NoPen);
    p.setBrush(c);
    p.drawEllipse(QRectF(8.2, 8.2, 3.6, 3.6));
    // Overlaps the dot between 11 and 11.8; as a separate drawing call it stays solid there.
    p.drawRoundedRect(QRectF(9.1, 11, 1.8, 6), 0.9, 0.9);
}

void itunesU(QPainter& p) {
    const QColor c(0xe8, 0x91, 0x2d);
    QPainterPath cap;
    cap.moveTo(10, 3);
    cap.lineTo(19, 8);
    cap.lineTo(10, 13);
    cap.lineTo(1, 8);
    cap.closeSubpath();
    QPainterPath base;
    base.moveTo(5, 10.5);
    // Runs about 0.3 below the cap's lower edge (13.3 against 13 at x 10), which leaves a thin gap
    // between the two.
    base.lineTo(10, 13.3);
    base.lineTo(15, 10.5);
    base.lineTo(15, 15);
    base.quadTo(10, 18, 5, 15);
    base.closeSubpath();
    QPainterPath path = cap.united(base);
    path.addRect(QRectF(17, 8, 1.2, 6));
    fillPath(p, path, c);
}

void books(QPainter& p) {
    const QColor c(0xe0, 0x7a, 0x2d);
    QPainterPath left;
    left.moveTo(9.3, 5);
    left.quadTo(6, 3, 2, 4);
    left.lineTo(2, 16);
    left.quadTo(6, 15, 9.3, 17);
    left.closeSubpath();
    // The left page mirrored about x 10, with a 1.4 wide gap as the spine.
    QPainterPath right;
    right.moveTo(10.7, 5);
    right.quadTo(14, 3, 18, 4);
    right.lineTo(18, 16);
    right.quadTo(14, 15, 10.7, 17);
    right.closeSubpath();
    QPainterPath path = left;
    path.addPath(right);
    fillPath(p, path, c);
}

void notes(QPainter& p) {
    // voice memos: a microphone
    const QColor c(0xd6, 0x45, 0x41);
    QPainterPath head;
    head.addRoundedRect(QRectF(7, 2, 6, 10), 3, 3);
    fillPath(p, head, c);
    p.setBrush(Qt::NoBrush);
    // fillPath switched the pen off, so the strokes need it set again.
    p.setPen(QPen(c, 1.5, Qt::SolidLine, Qt::RoundCap));
    // From 200 to 340 degrees, the lower part of the circle. Its lowest point is y 15, where the
    // stand begins.
    p.drawArc(QRectF(4.5, 4, 11, 11), 200 * 16, 140 * 16);
    p.drawLine(QPointF(10, 15), QPointF(10, 18));
    p.drawLine(QPointF(7, 18), QPointF(13, 18));
}

// Common to both playlist icons. The last line is shorter, ending at x 8, which leaves the lower
// right corner to the note or the cog.
void listLines(QPainter& p, const QColor& c) {
    QPainterPath lines;
    lines.addRoundedRect(QRectF(2, 4, 9, 1.6), 0.8, 0.8);
    lines.addRoundedRect(QRectF(2, 8, 9, 1.6), 0.8, 0.8);
    lines.addRoundedRect(QRectF(2, 12, 6, 1.6), 0.8, 0.8);
    fillPath(p, lines, c);
}

void playlist(QPainter& p) {
    const QColor c(0x6a, 0x6a, 0x70);
    listLines(p, c);
    QPainterPath note;
    note.addEllipse(QRectF(10, 13.5, 4.5, 3.5));
    note.addRect(QRectF(13.2, 5, 1.4, 10));
    QPainterPath flag;
    flag.moveTo(13.2, 5);
    flag.quadTo(16, 5.5, 18, 8.5);
    flag.quadTo(16, 7.5, 14.6, 7.5);
    flag.closeSubpath();
    note.addPath(flag);
    fillPath(p, note.simplified(), c);
}

void smartPlaylist(QPainter& p) {
    const QColor c(0x6a, 0x6a, 0x70);
    listLines(p, c);
    // a cog: eight teeth round a ring
    const QPointF centre(14.5, 13.5);
    QPainterPath cog;
    const double outer = 4.6, inner = 3.4;
    for (int i = 0; i < 16; ++i) {
        const double a = i * M_PI / 8.0;
        // Points come every 22.5 degrees, even ones on the outer radius and odd ones on the inner.
        // Point 0 is (19.1, 13.5), point 1 about (17.6, 14.8).
        const double r = (i % 2 == 0) ? outer : inner;
        const QPointF pt(centre.x() + r * std::cos(a), centre.y() + r * std::sin(a));
        if (i == 0) cog.moveTo(pt);
        else cog.lineTo(pt);
    }
    cog.closeSubpath();
    QPainterPath hole;
    hole.addEllipse(centre, 1.5, 1.5);
    fillPath(p, cog.subtracted(hole), c);
}

struct Picture {
    const char* baseName;
    // Width and height are the plain file's pixels and also the area the draw function's
    // coordinates assume; changing them alone crops or pads the glyph instead of resizing it.
    int width;
    int height;
    Draw draw;
    bool hasDouble;
};

// Draws one glyph on a fresh image and returns whether it was saved. With scale 2, the 18 x 18
// play button becomes 36 x 36 and its tip (15, 9) lands at (30, 18).
bool write(const QString& folder, const QString& name, int w, int h, double scale, const Draw& draw) {
    QImage image(int(w * scale), int(h * scale), QImage::Format_ARGB32_Premultiplied);
    // A new QImage's pixels are uninitialised, so without this the background would be garbage.
    image.fill(Qt::transparent);
    {
        // The inner block destroys the painter, and so finishes the drawing, before the image is
        // saved.
        QPainter p(&image);
        p.setRenderHint(QPainter::Antialiasing);
        p.scale(scale, scale);
        draw(p);
    }
    return image.save(folder + QLatin1Char('/') + name, "PNG");
}

}  // namespace

int main(int argc, char** argv) {
    // Must come before QGuiApplication, which picks its platform when constructed. Offscreen needs
    // no display; a platform the caller has set is kept.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    QTextStream err(stderr);
    // Checked after QGuiApplication, which removes the Qt options it recognises from argc and
    // argv.
    if (argc != 2) {
        err << "usage: draw_window_pictures <folder>\n";
        return 2;
    }
    const QString folder = QString::fromLocal8Bit(argv[1]);
    // mkpath also succeeds when the folder already exists.
    if (!QDir().mkpath(folder)) {
        err << "cannot make " << folder << "\n";
        return 1;
    }
    const Picture pictures[] = {
        {"Button_Previous_Song", 26, 12, previousSong, true},
        {"Button_Next_Song", 26, 12, nextSong, true},
        {"Button_Play", 18, 18, play, true},
        {"Button_Stop_Song", 18, 18, stopSong, true},
        {"Knob_Volume", 16, 16, knobVolume, true},
        {"SearchDeleteAll", 16, 16, searchDeleteAll, false},
        {"App1", 150, 150, logo, false},
        {"icon_all_media", 20, 20, allMedia, true},
        {"icon_music", 20, 20, music, true},
        {"icon_movies", 20, 20, movies, true},
        {"icon_tv_shows", 20, 20, tvShows, true},
        {"icon_podcasts", 20, 20, podcasts, true},
        {"icon_itunes_u", 20, 20, itunesU, true},
        {"icon_books", 20, 20, books, true},
        {"icon_notes", 20, 20, notes, true},
        {"icon_playlist", 20, 20, playlist, true},
        {"icon_smart_playlist", 20, 20, smartPlaylist, true},
    };
    // Counts files, not table rows: 17 plain ones and 15 doubles make 32.
    int written = 0;
    for (const Picture& pic : pictures) {
        const QString base = QString::fromLatin1(pic.baseName);
        // The first failure ends the run with 1; files written before it stay in the folder.
        if (!write(folder, base + ".png", pic.width, pic.height, 1.0, pic.draw)) {
            err << "cannot write " << base << ".png\n";
            return 1;
        }
        ++written;
        if (pic.hasDouble) {
            if (!write(folder, base + "@2x.png", pic.width, pic.height, 2.0, pic.draw)) {
                err << "cannot write " << base << "@2x.png\n";
                return 1;
            }
            ++written;
        }
    }
    QTextStream(stdout) << written << " pictures written to " << folder << "\n";
    return 0;
}
