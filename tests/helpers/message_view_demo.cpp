// Shows the message grid and a message text area fed through the logger, with colour
// words and a slow fade on the last line, and saves a picture of the window while that
// line still fades: message_view_demo <png path> [milliseconds before the picture].
#include <QApplication>
#include <QHBoxLayout>
#include <QScreen>
#include <QTemporaryDir>
#include <QTimer>
#include <QWidget>
#include <memory>

#include "core/App.h"
#include "core/AppConstants.h"
#include "core/Logger.h"
#include "ui/widgets/MessageGridView.h"
#include "ui/widgets/MessageTextView.h"
#include "ui/widgets/QtTextMeasurer.h"

int main(int argc, char** argv) {
    // Its log file and folders stay out of the user's own.
    QTemporaryDir home;
    for (const char* var : {"XDG_CONFIG_HOME", "XDG_STATE_HOME", "XDG_CACHE_HOME", "XDG_DATA_HOME"})
        qputenv(var, (home.path() + '/' + var).toLocal8Bit());
    QApplication app(argc, argv);
    if (argc < 2) return 2;
    const QString out = QString::fromLocal8Bit(argv[1]);
    const int wait = argc > 2 ? QString::fromLocal8Bit(argv[2]).toInt() : 3000;

    auto constants = std::make_shared<AppConstants>();
    App::setConstants(constants);
    if (!constants->init()) return 3;
    Logger::setOnlineCheck([] { return false; });
    QtTextMeasurer::install();

    QWidget window;
    window.setWindowTitle(QStringLiteral("Ferrylark messages"));
    auto* layout = new QHBoxLayout(&window);
    auto* grid = new MessageGridView;
    auto* text = new MessageTextView;
    layout->addWidget(grid);
    layout->addWidget(text);
    window.resize(900, 420);
    window.show();
    constants->logGrid = grid;

    const char* lines[][2] = {
        {"Welcome to Ferrylark", "toUser FontBig FontBold FontCentered"},
        {"Device found: Anna's iPod <classic> & more", "toUser FontBlue"},
        {"Reading the database of \"iPod\"...", "toUser FontGrey"},
        {"Copy failed: /media/anna/IPOD/iPod_Control/Music/F01/ABCD.mp3 could not be read because the "
         "volume went away while it was copied",
         "toUser FontRed"},
        {"1234 tracks, 56 playlists", "toUser FontSmall"},
        {"This line is still fading in...", "toUser FontRed FontBold Delay*2000*"},
    };
    int i = 0;
    QTimer feed;
    QObject::connect(&feed, &QTimer::timeout, [&] {
        if (i >= int(std::size(lines))) {
            feed.stop();
            return;
        }
        Logger::lg(QString::fromUtf8(lines[i][0]), QString::fromUtf8(lines[i][1]));
        Logger::lg(QString::fromUtf8(lines[i][0]), QString::fromUtf8(lines[i][1]), text);
        ++i;
    });
    feed.start(150);

    QTimer::singleShot(wait, [&] {
        const QPixmap shot = window.screen()->grabWindow(window.winId());
        const bool ok = shot.save(out);
        QApplication::exit(ok ? 0 : 4);
    });
    return app.exec();
}
