#pragma once
// The search box over the media list. A keystroke restarts the search over the one
// selected sidebar node: the run goes into the grid's work queue (behind a fill still
// being made), matches the candidates' folded texts on a worker and makes and sorts the
// result's rows there; only the newest run's result is kept, and a 30 ms result timer
// then puts the rows in the grid in one model reset. A result belongs to the playlist
// it searched and is dropped when the grid shows another. The folded texts of a big
// playlist are made once, on the worker, right after its fill.
#include <QLineEdit>
#include <QObject>
#include <QPointer>
#include <QString>
#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "core/AppTimer.h"
#include "ui/main/GridFiller.h"

class MediaGrid;
class MediaItem;
class MediaListHost;
class Playlist;
class PlaylistEntry;
class FoldedNeedle;

class MediaSearch : public QObject {
    Q_OBJECT
public:
    // `resultTimer` is the window's result timer (period 30 ms), whose action the window
    // binds to SearchResultTimer_Action; without one the search makes and binds its own.
    MediaSearch(MediaGrid& grid, GridFiller& filler, MediaListHost& host, QLineEdit& searchText, QWidget* searchClear,
                QWidget* gridBusyWheel, AppTimer* resultTimer = nullptr, QObject* parent = nullptr);
    ~MediaSearch() override;

    // Stored in SearchString for a text of fewer than 2 characters: every object matches.
    static QString tooShortMarker() { return QStringLiteral("# string zu kurz zum suchen #"); }
    // Whether `needle` occurs, ignoring case, in name, artist, album and genre joined with
    // line ends (so never across two fields).
    static bool matches(const MediaItem& item, const QString& needle);

    QString SearchString;
    // Set before the field is given its own text back; the next text change clears it.
    bool SuppressNextSearch = false;

    // --- the window's handlers ---
    void SearchText_TextChange();
    void SearchText_GotFocus();
    void SearchText_LostFocus();
    // True (consumed) for Return.
    bool SearchText_KeyDown(int key);
    bool SearchClear_MouseDown(int x, int y);
    void SearchResultTimer_Action();

    // --- the search run (SearchThread) ---
    void run();
    void stop();
    // A run is queued or working: its result has not come back yet.
    bool isRunning() const { return running_; }
    // Stops the run, drops a result not yet shown, switches the result timer off: the
    // rows are about to change under it.
    void Cancel();
    // A run or a result is pending, or the grid's work queue is busy: the busy wheel
    // turns and the owner holds what must not be used meanwhile (onBusyChanged).
    bool busy() const;
    void refreshBusy();
    std::function<void(bool busy)> onBusyChanged;

    AppTimer& resultTimer() { return *resultTimer_; }

    // Where the search's messages go (text, flags); the logger unless replaced.
    std::function<void(const QString&, const QString&)> log;

    // The folded "name\nartist\nalbum\ngenre" of each candidate of one playlist, back
    // to back; made on a worker, read by the runs after it.
    struct TextIndex {
        const Playlist* raw = nullptr;
        std::weak_ptr<Playlist> playlist;
        bool category = false;
        std::vector<char16_t> text;
        std::vector<quint32> ends;  // end of each candidate's text
    };
    struct IndexSlot;

private:
    void showResult();
    bool selectOneNode();
    void setTextColor(const QColor& color);

    MediaGrid& grid_;
    GridFiller& filler_;
    MediaListHost& host_;
    QLineEdit& searchText_;
    QPointer<QWidget> searchClear_;
    QPointer<QWidget> busyWheel_;
    std::unique_ptr<AppTimer> ownTimer_;
    AppTimer* resultTimer_;

    bool running_ = false;
    bool lastBusy_ = false;
    // Bumped by every stop: a run of an older number gives up and its result is dropped.
    std::shared_ptr<std::atomic<quint64>> runNumber_ = std::make_shared<std::atomic<quint64>>(0);
    std::optional<GridFiller::PreparedRows> ready_;
    std::shared_ptr<IndexSlot> index_;
};
