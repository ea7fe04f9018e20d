#pragma once
// A media list on a small window with a scripted sidebar, for the grid, search and event
// tests: the grid, count label, search field, clear button and busy wheel, and the code
// that drives them.
#include <QApplication>
#include <QEvent>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QTest>
#include <QWidget>
#include <memory>
#include <set>
#include <vector>

#include "core/TextConstants.h"
#include "fixtures/ModelBuilder.h"
#include "model/ModelTestSupport.h"
#include "ui/main/GridEvents.h"
#include "ui/main/GridFiller.h"
#include "ui/main/MediaGrid.h"
#include "ui/main/MediaListHost.h"
#include "ui/main/MediaSearch.h"

namespace gridtest {

class FakeHost : public MediaListHost {
public:
    std::vector<std::shared_ptr<Playlist>> roots;
    std::vector<std::shared_ptr<Playlist>> selected;
    QString target = UIText::TargetITunesLibrary();
    GridFiller* filler = nullptr;
    MediaSearch* search = nullptr;
    int buildSidebarCalls = 0;
    bool logExpanded = false;
    int collapseCalls = 0;
    bool previewPlaying = false;
    int previewCalls = 0;

    int SidebarRootCount() const override { return static_cast<int>(roots.size()); }
    std::vector<std::shared_ptr<Playlist>> SelectedSidebarPlaylists() const override { return selected; }
    void SelectFirstSidebarNode() override { select(roots.front()); }
    // What iTunes lacks: the objects not marked as in iTunes.
    int MissingCount(const Playlist& p) override {
        int n = 0;
        if (Playlist::isCategoryKey(p.itemKey)) {
            for (const auto& i : p.items) n += i->inITunes ? 0 : 1;
        } else {
            for (const auto& e : p.entries) n += e->inITunes ? 0 : 1;
        }
        return n;
    }
    void BuildSidebar(const QString&) override { ++buildSidebarCalls; }
    QString TransferTargetText() const override { return target; }
    bool LogExpanded() const override { return logExpanded; }
    void CollapseLogView() override {
        ++collapseCalls;
        logExpanded = false;
    }
    bool PreviewPlaying() const override { return previewPlaying; }
    void PreviewSelection() override { ++previewCalls; }

    // A click on a sidebar node, as the sidebar's selection handler does it.
    void select(const std::shared_ptr<Playlist>& p) {
        selected = {p};
        if (search) search->Cancel();
        filler->FillGrid(nullptr, true);
        filler->FillGrid(p, false);
    }
};

// The window's bindings of the search field: text changes and focus changes.
class SearchBinding : public QObject {
public:
    SearchBinding(QLineEdit& field, MediaSearch& search) : search_(search) {
        QObject::connect(&field, &QLineEdit::textChanged, this, [this] { search_.SearchText_TextChange(); });
        field.installEventFilter(this);
    }
    bool eventFilter(QObject*, QEvent* e) override {
        if (e->type() == QEvent::FocusIn) search_.SearchText_GotFocus();
        if (e->type() == QEvent::FocusOut) search_.SearchText_LostFocus();
        return false;
    }

private:
    MediaSearch& search_;
};

struct Harness {
    QWidget window;
    MediaGrid* grid;
    QLabel* count;
    QLineEdit* field;
    QWidget* clearButton;
    QWidget* wheel;
    FakeHost host;
    GridFiller filler;
    GridEvents events;
    MediaSearch search;
    SearchBinding binding;
    std::vector<QString> logged;
    std::vector<QString> loggedFlags;

    Harness()
        : grid(new MediaGrid(&window)),
          count(new QLabel(&window)),
          field(new QLineEdit(&window)),
          clearButton(new QWidget(&window)),
          wheel(new QWidget(grid)),
          filler(*grid, *count, host),
          events(*grid, filler, host),
          search(*grid, filler, host, *field, clearButton, wheel),
          binding(*field, search) {
        modeltest::defaultPrefs();
        modeltest::prefs().setShowExistingItemsInGreyF(false);
        host.filler = &filler;
        host.search = &search;
        filler.onClear = [this] { search.Cancel(); };
        search.log = [this](const QString& text, const QString& flags) {
            logged.push_back(text);
            loggedFlags.push_back(flags);
        };
        window.resize(900, 500);
        field->setGeometry(10, 10, 200, 22);
        count->setGeometry(220, 10, 300, 22);
        grid->setGeometry(0, 40, 900, 460);
        wheel->setGeometry(10, 10, 32, 32);
        wheel->hide();
        events.ContentView_ControlCreated();
        grid->Event_Open();
        grid->OnVScoll = [this] { events.ContentView_OnVScoll(); };
        grid->OnHScoll = [this] { events.ContentView_OnHScoll(); };
        grid->MouseWheel = [this](int x, int y, int dx, int dy) { return events.ContentView_MouseWheel(x, y, dx, dy); };
        grid->MouseDown = [this](int x, int y) {
            return events.ContentView_MouseDown(x, y, grid->pressModifiers() & Qt::ControlModifier);
        };
        grid->SelectionChanged = [this] { events.ContentView_SelectionChanged(); };
        grid->CellDblClick = [this](int, int, int, int) { events.ContentView_CellDblClick(); };
    }

    void show() {
        window.show();
        (void)QTest::qWaitForWindowExposed(&window);
    }

    // Column texts of the grid, top to bottom.
    QStringList column(int c) const {
        QStringList out;
        for (int r = 1; r <= grid->Rows(); ++r) out << grid->gridModel().cellText(c, r);
        return out;
    }

    // Waits until a started search has been applied (or dropped).
    bool waitForSearch(int ms = 30000) {
        return QTest::qWaitFor([this] { return !search.isRunning() && search.resultTimer().mode() == AppTimer::ModeOff; },
                               ms);
    }
};

// After a sort by name backwards of the items "000".."199" with "010", "011" and "150"
// chosen: the same three are chosen, and the first of them ("150") is scrolled to.
inline void expectTheChosenThreeFollowedTheSort(Harness& h) {
    std::vector<int> selected = h.grid->selectedRows1();
    ASSERT_EQ(selected.size(), 3u);
    std::set<QString> names;
    for (int r : selected) names.insert(h.grid->gridModel().cellText(GridColumn::Name, r));
    EXPECT_EQ(names, (std::set<QString>{"010", "011", "150"}));
    EXPECT_EQ(h.grid->VScrollValue(), selected.front());
    EXPECT_EQ(selected.front(), 200 - 150);
}

// Sets the default locale for the life of a test.
class LocaleScope {
public:
    explicit LocaleScope(const QString& name) : old_(QLocale()) { QLocale::setDefault(QLocale(name)); }
    ~LocaleScope() { QLocale::setDefault(old_); }

private:
    QLocale old_;
};

}  // namespace gridtest
