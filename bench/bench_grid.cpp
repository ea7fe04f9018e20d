// Media list figures: a clearing fill of All Media sorted by "Name" until the visible rows
// are painted (the rows made on the worker), and one keystroke in the search field until its result is applied, sorted
// and painted (the result timer's 30 ms period left out: the tick runs once the search
// ends). Each the fastest of five runs. Last line: rows=N fill_ms=F search_ms=S.
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QTemporaryDir>
#include <cstdio>
#include <random>

#include "../tests/fixtures/ModelBuilder.h"
#include "../tools/ToolArguments.h"
#include "compare/ComparisonSetup.h"
#include "core/App.h"
#include "core/AppConstants.h"
#include "core/Logger.h"
#include "core/TextConstants.h"
#include "settings/Prefs.h"
#include "ui/main/GridEvents.h"
#include "ui/main/GridFiller.h"
#include "ui/main/MediaGrid.h"
#include "ui/main/MediaListHost.h"
#include "ui/main/MediaSearch.h"

namespace {

// Fifty genre marks, one character each after "#": a two-character search keeps 2 %.
const QString marks = QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789!$%&*+=?@^~<>|");

class Host : public MediaListHost {
public:
    std::vector<std::shared_ptr<Playlist>> roots, selected;
    int SidebarRootCount() const override { return static_cast<int>(roots.size()); }
    std::vector<std::shared_ptr<Playlist>> SelectedSidebarPlaylists() const override { return selected; }
    void SelectFirstSidebarNode() override { selected = {roots.front()}; }
    int MissingCount(const Playlist& p) override {
        int n = 0;
        for (const auto& i : p.items) n += i->inITunes ? 0 : 1;
        return n;
    }
    void BuildSidebar(const QString&) override {}
    QString TransferTargetText() const override { return UIText::TargetITunesLibrary(); }
};

// Counts the paint events of the grid's rows.
class PaintCounter : public QObject {
public:
    explicit PaintCounter(int& count) : count_(count) {}
    bool eventFilter(QObject*, QEvent* e) override {
        if (e->type() == QEvent::Paint) ++count_;
        return false;
    }

private:
    int& count_;
};

struct Window {
    int paints = 0;
    PaintCounter counter{paints};
    QWidget window;
    MediaGrid* grid = new MediaGrid(&window);
    QLabel* count = new QLabel(&window);
    QLineEdit* field = new QLineEdit(&window);
    QWidget* wheel = new QWidget(grid);
    Host host;
    GridFiller filler{*grid, *count, host};
    GridEvents events{*grid, filler, host};
    MediaSearch search{*grid, filler, host, *field, nullptr, wheel};

    Window() {
        window.resize(1200, 800);
        field->setGeometry(10, 10, 200, 22);
        count->setGeometry(220, 10, 400, 22);
        grid->setGeometry(0, 40, 1200, 760);
        events.ContentView_ControlCreated();
        grid->Event_Open();
        filler.onClear = [this] { search.Cancel(); };
        QObject::connect(field, &QLineEdit::textChanged, [this] { search.SearchText_TextChange(); });
        grid->viewport()->installEventFilter(&counter);
        window.show();
    }

    // Runs the pending layout and drawing; paints the rows now if that drew nothing.
    void paint() {
        paints = 0;
        QApplication::processEvents();
        if (paints == 0) grid->viewport()->repaint();
    }

    // A clearing fill until its rows are in (a big one is made on the worker).
    void fill(const std::shared_ptr<Playlist>& playlist) {
        filler.FillGrid(nullptr, true);
        filler.FillGrid(playlist, false);
        while (filler.shownPlaylist() != playlist) QApplication::processEvents();
    }

    // One keystroke: the field's new text until the result is on screen.
    double keystrokeMs(const QString& text) {
        QElapsedTimer t;
        t.start();
        field->setText(text);
        while (search.isRunning()) QApplication::processEvents();
        const double a = t.nsecsElapsed() / 1e6;
        search.SearchResultTimer_Action();
        const double b = t.nsecsElapsed() / 1e6;
        paint();
        if (qEnvironmentVariableIsSet("BENCH_DETAIL")) std::printf("  job %.1f tick %.1f paint %.1f\n", a, b - a, t.nsecsElapsed() / 1e6 - b);
        return t.nsecsElapsed() / 1e6;
    }
};

}  // namespace

int main(int argc, char** argv) {
    ComparisonSetup::install(DeviceLayer::program());  // devices get their comparison, as in the program
    ToolArguments args(argc, argv, "usage: bench_grid [--rows N]");
    args.expect(0, 2);
    args.choice(1, "option", {"--rows"});
    if (args.given(1)) args.expect(2, 2);
    const int rows = int(args.number(2, "N", 50000, 1));
    if (!args.ok()) return args.refuse();
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QTemporaryDir home(QDir::tempPath() + "/ferrylark-bench-XXXXXX");
    for (const char* v : {"HOME", "XDG_CONFIG_HOME", "XDG_STATE_HOME", "XDG_CACHE_HOME", "XDG_DATA_HOME"}) {
        const QString p = home.path() + '/' + QString::fromLatin1(v);
        QDir().mkpath(p);
        qputenv(v, p.toLocal8Bit());
    }
    QApplication app(argc, argv);
    auto constants = std::make_shared<AppConstants>();
    App::setConstants(constants);
    constants->init();
    Logger::setOnlineCheck([] { return false; });
    Logger::setReportSender([](const QString&) {});
    auto prefs = std::make_shared<Prefs>();
    prefs->PrefsRead(constants->prefsFile, constants->prefsVersion);
    App::setPrefs(prefs);
    prefs->setSyncMode(UIText::TargetITunesLibrary());
    prefs->setShowOnlyMissingContent(true);
    prefs->setShowExistingItemsInGreyF(true);  // every row shown, the ones in iTunes grey

    fixtures::DeviceBuilder dev;
    std::mt19937 rng(11);
    for (int k = 0; k < rows; ++k) {
        auto i = dev.item(QStringLiteral("Track %1 w%2").arg(k).arg(rng() % 1000), QStringLiteral("Artist w%1").arg(rng() % 5000),
                          QStringLiteral("Album w%1").arg(rng() % 8000),
                          QStringLiteral("#") + marks[k % marks.size()] + QStringLiteral(" Genre"), 1 + static_cast<int>(rng() % 2));
        i->totalTimeText = QStringLiteral("%1:%2").arg(1 + rng() % 9).arg(rng() % 60, 2, 10, QLatin1Char('0'));
        i->size = 1000000ull + rng() % 900000000ull;
        i->trackNumber = rng() % 20;
        i->trackCount = rng() % 20;
        i->year = (rng() % 4) ? 1960 + rng() % 60 : 0;
        i->inITunes = rng() % 5 == 0;
    }
    auto all = dev.category(QStringLiteral("200 categoryPlaylist: All Media"));

    Window w;
    w.host.roots = {all};
    w.host.selected = {all};
    w.fill(all);
    w.grid->Event_ColumnHeaderClick(GridColumn::Name);  // sorted by "Name" from here on

    double fillMs = 1e30;
    for (int r = 0; r < 5; ++r) {
        QElapsedTimer t;
        t.start();
        w.fill(all);
        w.paint();
        fillMs = std::min(fillMs, t.nsecsElapsed() / 1e6);
    }
    const int shown = w.grid->Rows();
    while (w.search.busy()) QApplication::processEvents();  // the search texts made behind the fill

    double narrowMs = 1e30, widenMs = 1e30;
    int narrowed = 0;
    for (int r = 0; r < 5; ++r) {
        w.keystrokeMs(QStringLiteral("#"));  // the full list
        narrowMs = std::min(narrowMs, w.keystrokeMs(QStringLiteral("#K")));
        narrowed = w.grid->Rows();
        widenMs = std::min(widenMs, w.keystrokeMs(QStringLiteral("#")));
    }
    std::printf("shown=%d narrowed=%d narrow_ms=%.1f widen_ms=%.1f\n", shown, narrowed, narrowMs, widenMs);
    std::printf("rows=%d fill_ms=%.1f search_ms=%.1f\n", rows, fillMs, std::max(narrowMs, widenMs));
    return 0;
}
