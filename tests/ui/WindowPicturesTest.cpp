// The picture accessors: the compiled-in files, the kept pictures, failed reads and the
// choice between plain and double resolution.
#include <gtest/gtest.h>

#include <QBuffer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSet>
#include <QImage>
#include <QPainter>

#include "core/AppConstants.h"
#include "support/TestEnv.h"
#include "ui/widgets/WindowPictures.h"

using WindowPictures::Id;

namespace {

// Encodes the image in memory through a QBuffer that writes straight into the returned array. PNG
// is lossless, so a colour put in here can be compared exactly after the picture has been read
// back. The result of save() is not checked, so an image that cannot be encoded gives an empty
// array.
QByteArray pngOf(const QImage& image) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// Fills the whole image at once, since a new QImage of a given size starts with undefined pixels.
QImage solid(int w, int h, QColor colour) {
    QImage image(w, h, QImage::Format_ARGB32);
    image.fill(colour);
    return image;
}

// Counts occurrences of the text, not lines, so one log line naming a file twice counts as two. A
// log that cannot be opened counts as 0, which means an expected count of 1 also shows that the
// log was written.
int countInFile(const FolderItem& file, const QString& needle) {
    QFile f(file.posixPath());
    if (!f.open(QIODevice::ReadOnly)) return 0;
    return QString::fromUtf8(f.readAll()).count(needle);
}

// Gives each test an empty picture folder and an empty log. The pictures are looked up in that
// folder only after useFolder(), so a test first writes its files with put() and then switches
// over.
class WindowPicturesFixture : public ::testing::Test {
protected:
    void SetUp() override {
        // Pictures and log get separate folders, so the log never lies among the files the
        // accessors look up.
        folder_ = TestEnv::freshFolder("pictures");
        logFile_ = TestEnv::freshFolder("picturelog").child("log.txt");
        TestEnv::constants().logFile = logFile_;
    }
    // The root outlives the test object, so it has to be cleared here, or later tests would look
    // for pictures in this test's folder. An empty root selects the compiled-in files again.
    void TearDown() override { AppResources::setRoot(QString()); }
    // The tests also rely on this call to start a new count of file reads: the table of failed
    // reads expects exactly 3 for its second case although the first case has already read a file.
    void useFolder() { AppResources::setRoot(folder_.posixPath()); }
    // Replaces a file of the same name. The ASSERT leaves only this helper, not the calling test,
    // so a failed write shows up as a failure here and the test still runs on. The QFile
    // destructor flushes and closes the file before the caller goes on.
    void put(const char* name, const QByteArray& bytes) {
        QFile f(folder_.child(name).posixPath());
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(bytes);
    }
    FolderItem folder_;
    FolderItem logFile_;
};

using Accessor = QPixmap (*)();
// Pairs an accessor function with the id it should stand for, so an accessor wired to the wrong
// picture can be detected.
struct AccessorCase {
    Accessor accessor;
    Id id;
};
// Every accessor against the table row it must read.
const AccessorCase kAccessors[] = {
    {WindowPictures::Button_Previous_Song, Id::Button_Previous_Song},
    {WindowPictures::Button_Previous_Song2x, Id::Button_Previous_Song2x},
    {WindowPictures::Button_Next_Song, Id::Button_Next_Song},
    {WindowPictures::Button_Next_Song2x, Id::Button_Next_Song2x},
    {WindowPictures::Button_Play, Id::Button_Play},
    {WindowPictures::Button_Play2x, Id::Button_Play2x},
    {WindowPictures::Button_Stop_Song, Id::Button_Stop_Song},
    {WindowPictures::Button_Stop_Song2x, Id::Button_Stop_Song2x},
    {WindowPictures::Knob_Volume, Id::Knob_Volume},
    {WindowPictures::Knob_Volume2x, Id::Knob_Volume2x},
    {WindowPictures::SearchDeleteAll, Id::SearchDeleteAll},
    {WindowPictures::AppImageFerrylark_png, Id::AppImageFerrylark_png},
    {WindowPictures::icon_all_media, Id::icon_all_media},
    {WindowPictures::icon_all_media2x, Id::icon_all_media2x},
    {WindowPictures::icon_music, Id::icon_music},
    {WindowPictures::icon_music2x, Id::icon_music2x},
    {WindowPictures::icon_movies, Id::icon_movies},
    {WindowPictures::icon_movies2x, Id::icon_movies2x},
    {WindowPictures::icon_tv_shows, Id::icon_tv_shows},
    {WindowPictures::icon_tv_shows2x, Id::icon_tv_shows2x},
    {WindowPictures::icon_podcasts, Id::icon_podcasts},
    {WindowPictures::icon_podcasts2x, Id::icon_podcasts2x},
    {WindowPictures::icon_itunes_u, Id::icon_itunes_u},
    {WindowPictures::icon_itunes_u2x, Id::icon_itunes_u2x},
    {WindowPictures::icon_books, Id::icon_books},
    {WindowPictures::icon_books2x, Id::icon_books2x},
    {WindowPictures::icon_notes, Id::icon_notes},
    {WindowPictures::icon_notes2x, Id::icon_notes2x},
    {WindowPictures::icon_playlist, Id::icon_playlist},
    {WindowPictures::icon_playlist2x, Id::icon_playlist2x},
    {WindowPictures::icon_smart_playlist, Id::icon_smart_playlist},
    {WindowPictures::icon_smart_playlist2x, Id::icon_smart_playlist2x},
};

}  // namespace

TEST(WindowPicturesTable, AccessorsNameTheirFilesAndTheCompiledInFilesHaveTheirSizes) {
    AppResources::setRoot(QString());
    // Together with the count of distinct file names after the loop, this shows that the list
    // covers the table: a row added without its accessor here fails at once, and two rows naming
    // one file make the set smaller than kCount.
    ASSERT_EQ(std::size(kAccessors), size_t(WindowPictures::kCount));
    QSet<QString> files;
    for (const AccessorCase& c : kAccessors) {
        const auto& e = WindowPictures::entry(c.id);
        const QString accessor = QString::fromLatin1(e.accessor);
        const QString file = QString::fromLatin1(e.fileName);
        SCOPED_TRACE(accessor.toStdString());
        files.insert(file);
        QString expectedFile = accessor.endsWith("2x") ? accessor.chopped(2) + "@2x.png" : accessor + ".png";
        if (c.id == Id::AppImageFerrylark_png) expectedFile = "App1.png";
        EXPECT_EQ(file, expectedFile);

        const QPixmap viaAccessor = c.accessor();
        ASSERT_FALSE(viaAccessor.isNull()) << "missing resource " << e.fileName;
        // Equal cache keys mean both calls returned the same pixmap data. Comparing sizes would
        // not be enough, since many icons share one size and a mix-up between them would pass.
        EXPECT_EQ(viaAccessor.cacheKey(), WindowPictures::picture(c.id).cacheKey());
        EXPECT_EQ(viaAccessor.size(), QSize(e.width, e.height));
        if (accessor.endsWith("2x")) {
            // Relies on the order of the ids: a double picture must come directly after its plain
            // one. Inserting an id between the two breaks this step and the same lookup in the
            // generator test.
            const auto& plain = WindowPictures::entry(Id(int(c.id) - 1));
            EXPECT_EQ(QString::fromLatin1(plain.accessor) + "2x", accessor);
            EXPECT_EQ(QSize(e.width, e.height), QSize(plain.width, plain.height) * 2);
        }
    }
    EXPECT_EQ(files.size(), WindowPictures::kCount);
    EXPECT_EQ(WindowPictures::Button_Play().size(), QSize(18, 18));
    EXPECT_EQ(WindowPictures::Button_Next_Song().size(), QSize(26, 12));
    EXPECT_EQ(WindowPictures::AppImageFerrylark_png().size(), QSize(150, 150));
    EXPECT_EQ(WindowPictures::icon_smart_playlist2x().size(), QSize(40, 40));
}

TEST_F(WindowPicturesFixture, AKeptPictureIsSharedAndItsFileReadOnce) {
    put("icon_music.png", pngOf(solid(20, 20, Qt::red)));
    useFolder();
    const QPixmap first = WindowPictures::icon_music();
    ASSERT_FALSE(first.isNull());
    EXPECT_EQ(WindowPictures::fileReads(), 1);
    // With the file gone, the second call can succeed only from the kept picture. The unchanged
    // read count confirms that no further attempt was made.
    QFile::remove(folder_.child("icon_music.png").posixPath());
    const QPixmap second = WindowPictures::icon_music();
    EXPECT_EQ(second.cacheKey(), first.cacheKey());
    EXPECT_EQ(WindowPictures::fileReads(), 1);
}

TEST_F(WindowPicturesFixture, AFailedReadIsRetriedAtEveryCallAndLoggedOnce) {
    struct Case {
        const char* name;
        QByteArray content;  // empty: no file
    };
    // Empty content stands for "write no file", so the "empty file" case holds a single zero byte
    // to make sure that a file exists.
    const Case cases[] = {{"missing", {}}, {"not a picture", "plain text, not a PNG"}, {"empty file", QByteArray(1, '\0')}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new folder and log for each case keep the counts apart; with a shared log, the file
        // name would be found once more per case.
        folder_ = TestEnv::freshFolder(QString("pictures-") + c.name);
        logFile_ = TestEnv::freshFolder(QString("log-") + c.name).child("log.txt");
        TestEnv::constants().logFile = logFile_;
        if (!c.content.isEmpty()) put("App1.png", c.content);
        useFolder();
        for (int i = 0; i < 3; ++i) EXPECT_TRUE(WindowPictures::AppImageFerrylark_png().isNull());
        // Only files that could be opened count as reads: three calls on a missing file give 0,
        // three calls on unreadable content give 3.
        EXPECT_EQ(WindowPictures::fileReads(), c.content.isEmpty() ? 0 : 3);
        EXPECT_EQ(countInFile(logFile_, "App1.png"), 1);

        // The file is repaired without another useFolder(), so success here shows that the earlier
        // failures were not kept. Once read, the picture is kept, and the last call works without
        // the file.
        put("App1.png", pngOf(solid(150, 150, Qt::blue)));
        const QPixmap now = WindowPictures::AppImageFerrylark_png();
        ASSERT_FALSE(now.isNull());
        EXPECT_EQ(now.toImage().pixelColor(75, 75), QColor(Qt::blue));
        QFile::remove(folder_.child("App1.png").posixPath());
        EXPECT_EQ(WindowPictures::AppImageFerrylark_png().cacheKey(), now.cacheKey());
    }
}

TEST_F(WindowPicturesFixture, PlainAtScaleOneElseTheWholeDoublePictureAtHalfSize) {
    // Plain: red. Double: blue left half, green right half, so using only its top-left
    // quarter (or drawing it unscaled) shows.
    put("Button_Play.png", pngOf(solid(18, 18, Qt::red)));
    QImage twice = solid(36, 36, Qt::blue);
    {
        // The inner block ends the painter before the image is encoded, so no painting is still
        // open on it.
        QPainter p(&twice);
        p.fillRect(18, 0, 18, 36, Qt::green);
    }
    put("Button_Play@2x.png", pngOf(twice));
    useFolder();

    struct Case {
        double scale;
        QColor left, right;
    };
    // Only a scale of exactly 1.0 takes the plain picture. The 0.999 row shows that a scale below
    // one takes the double picture too, just like 1.5 and 2.0.
    const Case cases[] = {{1.0, Qt::red, Qt::red}, {2.0, Qt::blue, Qt::green}, {1.5, Qt::blue, Qt::green},
                          {0.999, Qt::blue, Qt::green}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.scale);
        QImage canvas = solid(40, 40, Qt::white);
        {
            QPainter p(&canvas);
            WindowPictures::drawForScale(p, QPoint(2, 3), Id::Button_Play, Id::Button_Play2x, c.scale);
        }
        // The picture is drawn at (2, 3). Canvas x 5 lies 3 pixels into it, which is column 6 of
        // the double picture and blue; x 17 lies 15 pixels in, which is column 30 and green.
        // Drawing only the top-left quarter would leave both points blue.
        EXPECT_EQ(canvas.pixelColor(5, 10), c.left);
        EXPECT_EQ(canvas.pixelColor(17, 10), c.right);
        // An 18 by 18 picture at (2, 3) covers columns 2 to 19 and rows 3 to 20, so these four
        // points lie just outside its edges, one on each side.
        EXPECT_EQ(canvas.pixelColor(1, 10), QColor(Qt::white));   // left of the top-left corner
        EXPECT_EQ(canvas.pixelColor(10, 2), QColor(Qt::white));   // above it
        EXPECT_EQ(canvas.pixelColor(20, 10), QColor(Qt::white));  // 18 wide, whatever the scale
        EXPECT_EQ(canvas.pixelColor(10, 21), QColor(Qt::white));  // 18 high
    }
}

TEST_F(WindowPicturesFixture, MissingPicturesDrawNothingAndTheIconKeepsWhatExists) {
    put("icon_books@2x.png", pngOf(solid(40, 40, Qt::blue)));
    useFolder();
    QImage canvas = solid(40, 40, Qt::white);
    {
        QPainter p(&canvas);
        // Scale 1.0 asks for the plain picture, which does not exist here. The double one is not
        // used in its place, so the canvas stays white.
        WindowPictures::drawForScale(p, QPoint(0, 0), Id::icon_books, Id::icon_books2x, 1.0);
    }
    EXPECT_EQ(canvas.pixelColor(5, 5), QColor(Qt::white));

    const QIcon icon = WindowPictures::iconPair(Id::icon_books, Id::icon_books2x);
    ASSERT_FALSE(icon.isNull());
    // Asking for 20 by 20 at a ratio of 2.0 yields 40 by 40 device pixels, which is what size()
    // reports. The blue centre shows that they come from the double file.
    const QPixmap sharp = icon.pixmap(QSize(20, 20), 2.0);
    EXPECT_EQ(sharp.size(), QSize(40, 40));
    EXPECT_EQ(sharp.toImage().pixelColor(20, 20), QColor(Qt::blue));
}

// The generator that draws the committed pictures: every file of the table, at its size,
// with something drawn, and each "@2x" file a drawing of its own rather than an enlarged
// copy of the plain one.
TEST(WindowPicturesGenerator, DrawsEveryPictureAndDoubleSizeIsDrawnNotEnlarged) {
    const QString program = QStringLiteral(FL_BINARY_DIR "/draw_window_pictures");
    ASSERT_TRUE(QFileInfo(program).isExecutable()) << "build the draw_window_pictures target";
    const FolderItem out = TestEnv::freshFolder("drawn");
    QProcess run;
    run.start(program, {out.posixPath()});
    // Also false when the program could not be started, so the exit code below is read only after
    // a finished run.
    ASSERT_TRUE(run.waitForFinished(60000));
    ASSERT_EQ(run.exitCode(), 0) << run.readAllStandardError().constData();

    // Counts pixels that are at least about half opaque, so faint smoothed edges do not add to the
    // drawn area.
    auto opaquePixels = [](const QImage& image) {
        int n = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x) n += qAlpha(image.pixel(x, y)) > 127;
        return n;
    };
    for (int i = 0; i < WindowPictures::kCount; ++i) {
        const auto& e = WindowPictures::entry(Id(i));
        SCOPED_TRACE(e.fileName);
        const QImage image(out.child(QString::fromLatin1(e.fileName)).posixPath());
        ASSERT_FALSE(image.isNull());
        EXPECT_EQ(image.size(), QSize(e.width, e.height));
        const int drawn = opaquePixels(image);
        // More than a twentieth of the area must be covered. For 18 by 18 pixels that is 324 / 20
        // = 16 in whole numbers, so at least 17 pixels.
        EXPECT_GT(drawn, image.width() * image.height() / 20);
        if (!QString::fromLatin1(e.accessor).endsWith("2x")) continue;
        // The plain picture is the previous row, so the previous pass has already made sure that
        // it loads.
        const QImage plain(out.child(QString::fromLatin1(WindowPictures::entry(Id(i - 1)).fileName)).posixPath());
        // the same drawing: about four times the covered pixels
        const double ratio = double(drawn) / opaquePixels(plain);
        // Doubling both sides makes the area four times as large. With 100 covered pixels in the
        // plain picture, the double one must have between 301 and 499, which leaves room for edges
        // that fall differently.
        EXPECT_GT(ratio, 3.0);
        EXPECT_LT(ratio, 5.0);
        // drawn at that size: not the plain picture's pixels doubled
        const QImage enlarged = plain.scaled(plain.size() * 2, Qt::IgnoreAspectRatio, Qt::FastTransformation)
                                    .convertToFormat(image.format());
        // The enlarged copy was converted to the same format first, because images of different
        // formats can compare as unequal even when they show the same thing.
        EXPECT_NE(image, enlarged);
    }
}
