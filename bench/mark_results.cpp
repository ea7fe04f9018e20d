// Marking transfer results in the main window. A device of 50,000 items and 2,000
// playlists is shown: All Media selected (50,000 rows). Figures, each the slowest of five
// runs:
//  - one MarkTransferResult handed 50,000 pending items (target < 100 ms), and the
//    repaint that follows;
//  - one MarkPlaylistResult handed 2,000 playlists with 2,000 playlist nodes in the
//    sidebar (target < 10 ms), the first call after a sidebar rebuild separately.
// Prints the figures and whether each target is met; never fails on time.
#include <QApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTreeView>
#include <algorithm>
#include <cstdio>
#include <deque>
#include <memory>

#include "../tests/support/WindowScene.h"
#include "../tests/fixtures/ModelBuilder.h"
#include "../tools/ToolArguments.h"
#include "compare/ComparisonSetup.h"
#include "core/App.h"
#include "core/AppConstants.h"
#include "core/Globals.h"
#include "core/Logger.h"
#include "ui/main/GridModel.h"
#include "ui/main/MainWindow.h"
#include "ui/main/MediaGrid.h"
#include "ui/main/Sidebar.h"

namespace {

constexpr int Items = 50000;
constexpr int Playlists = 2000;
// An odd count ends on a "copied" run, an even one on "failed"; the style check after the row runs
// works out the expected colour from this.
constexpr int Runs = 5;
constexpr double RowsTargetMs = 100.0;
constexpr double PlaylistsTargetMs = 10.0;

double msSince(const QElapsedTimer& t) { return t.nsecsElapsed() / 1e6; }

// The second call delivers events that were posted while the first was being handled, so less
// queued work spills into the next measurement.
void settle() {
    QApplication::processEvents();
    QApplication::sendPostedEvents();
}

// The comparison is strict: a time equal to the target counts as missed.
const char* verdict(double ms, double target) { return ms < target ? "met" : "MISSED"; }

}  // namespace

int main(int argc, char** argv) {
    ComparisonSetup::install(DeviceLayer::program());  // devices get their comparison, as in the program
    ToolArguments args(argc, argv, "usage: mark_results");
    args.expect(0, 0);
    if (!args.ok()) return args.refuse();
    QTemporaryDir home;
    for (const char* var : {"HOME", "XDG_CONFIG_HOME", "XDG_STATE_HOME", "XDG_CACHE_HOME", "XDG_DATA_HOME"})
        qputenv(var, (home.path() + '/' + var).toLocal8Bit());
    // Has to come before QApplication is made, which picks its platform plugin then. A value set
    // by the caller is kept, so the run can also be watched on a real display.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    if (const int failed = prepareWindowScene()) return failed;
    // An empty sender: a report logged during the run goes nowhere.
    Logger::setReportSender([](const QString&) {});

    fixtures::DeviceBuilder dev;
    // Kept for the whole run: the playlists are built from these items, and the pending list of
    // each row run is copied from them.
    std::vector<std::shared_ptr<MediaItem>> items;
    items.reserve(Items);
    for (int k = 0; k < Items; ++k)
        items.push_back(dev.item(QStringLiteral("Track %1").arg(k), QStringLiteral("Artist %1").arg(k % 3000),
                                 QStringLiteral("Album %1").arg(k % 5000)));
    // Two different tracks per playlist: playlist 3 gets items 3 and 3 * 7 + 1 = 22. The highest
    // index is 1999 * 7 + 1 = 13,994, so the remainder matters only if the constants change.
    for (int p = 0; p < Playlists; ++p)
        dev.playlist(QStringLiteral("Playlist %1").arg(p), {items[p], items[(p * 7 + 1) % Items]});
    // Selected before the sidebar is built, which takes its rows from the selected device.
    Globals::setSelectedDevice(dev.device);
    const auto all = dev.category(QStringLiteral("200 categoryPlaylist: All Media"));

    MainWindow w;
    w.show();
    w.BuildSidebar(QString());
    SidebarModel* model = w.sidebarModel();
    int allRow = -1;
    // Matched by pointer, not by name, so the row found is the very playlist the marking calls are
    // given later.
    for (int r = 0; r < model->rowCount(); ++r)
        if (model->rowAt(r)->playlist == all) allRow = r;
    if (allRow < 0) {
        std::printf("All Media is not in the sidebar\n");
        return 5;
    }
    w.CategoryView()->selectionModel()->select(model->index(allRow), QItemSelectionModel::ClearAndSelect);
    GridModel& grid = w.ContentView()->gridModel();
    QElapsedTimer wait;
    // The rows arrive through the event loop, so events are handled until the grid is full or a
    // minute has passed. The exact count is checked afterwards, which catches a timeout as well as
    // surplus rows.
    wait.start();
    while (grid.rows() < Items && wait.elapsed() < 60000) QApplication::processEvents(QEventLoop::AllEvents, 10);
    settle();
    if (grid.rows() != Items) {
        std::printf("the grid shows %d rows, not %d\n", grid.rows(), Items);
        return 6;
    }

    // Rows: every run restyles all of them (grey, then red, ...).
    double rowsMs = 0, paintMs = 0;
    for (int run = 0; run < Runs; ++run) {
        // Filled anew for each run, because marking takes the items it has dealt with out of the
        // list; the check below expects it empty. The copying is done before the clock starts.
        std::deque<std::shared_ptr<MediaItem>> pending(items.begin(), items.end());
        std::deque<std::shared_ptr<PlaylistEntry>> entries;
        // The status alternates so that a run never finds the rows already in the style it sets:
        // copied, failed, copied, failed, copied.
        const QString status = run % 2 ? QStringLiteral("failed") : QStringLiteral("copied");
        QElapsedTimer t;
        t.start();
        w.MarkTransferResult(all, status, pending, entries);
        rowsMs = std::max(rowsMs, msSince(t));
        t.restart();
        // Counted in the repaint figure: the updates queued by marking are delivered first, then
        // repaint() draws at once instead of queueing another update.
        settle();
        w.ContentView()->viewport()->repaint();
        paintMs = std::max(paintMs, msSince(t));
        if (!pending.empty()) {
            std::printf("pending items left after marking: %zu\n", pending.size());
            return 7;
        }
    }
    // Row 0 stands for the rest. With five runs the last has index 4, which is even, so "copied"
    // and grey are expected.
    const RowStyle last = grid.row(0)->style;
    if (last != (Runs % 2 ? RowStyle::Grey : RowStyle::Red)) {
        std::printf("rows were not restyled\n");
        return 8;
    }

    // Playlists: the job lists are clones, found by key.
    int nodes = 0;
    // Counts only real playlists: rows without a playlist, separators and categories such as All
    // Media are left out. The null tests must come before the key is read.
    for (int r = 0; r < model->rowCount(); ++r)
        if (const SidebarRow* row = model->rowAt(r); row->playlist && !row->separator && !Playlist::isCategoryKey(row->playlist->itemKey))
            ++nodes;
    // The copies carry nothing but the key and are new objects, so comparing pointers would never
    // find their rows.
    auto clones = [&] {
        std::deque<std::shared_ptr<Playlist>> out;
        for (const auto& p : dev.device->PlaylistsSnapshot()) {
            auto c = std::make_shared<Playlist>();
            c->itemKey = p->itemKey;
            out.push_back(c);
        }
        return out;
    };
    double firstMs = 0, playlistsMs = 0;
    for (int run = 0; run < Runs; ++run) {
        w.BuildSidebar(QString());  // rows rebuilt: the key look-up is made anew
        settle();
        // Built before the clock starts, as is the second list, so copying 2,000 playlists is in
        // neither figure.
        auto created = clones();
        QElapsedTimer t;
        t.start();
        w.MarkPlaylistResult(QStringLiteral("copied"), created);
        firstMs = std::max(firstMs, msSince(t));
        auto failed = clones();
        t.restart();
        // No rebuild lies between the two calls, so this one can use the look-up the first call
        // made; that is why the two are timed apart.
        w.MarkPlaylistResult(QStringLiteral("failed"), failed);
        playlistsMs = std::max(playlistsMs, msSince(t));
        // Outside both figures: the pending repaints are worked off here, so they do not slow the
        // next run.
        settle();
    }

    // Both playlist times are held against the same 10 ms, but the verdict for the first call
    // stands apart in brackets.
    std::printf("rows: grid_rows=%d pending_items=%d mark_ms=%.2f repaint_ms=%.2f target_ms=%.0f %s\n", grid.rows(),
                Items, rowsMs, paintMs, RowsTargetMs, verdict(rowsMs, RowsTargetMs));
    std::printf("playlists: nodes=%d playlists=%d mark_ms=%.2f first_after_rebuild_ms=%.2f target_ms=%.0f %s "
                "(first call: %s)\n",
                nodes, Playlists, playlistsMs, firstMs, PlaylistsTargetMs, verdict(playlistsMs, PlaylistsTargetMs),
                verdict(firstMs, PlaylistsTargetMs));
    // Lets go of the device while the window and the builder still exist; they are destroyed only
    // on return.
    Globals::setSelectedDevice(nullptr);
    return 0;
}
