#pragma once
// The search box over the media list. A keystroke restarts the search job over the one
// selected sidebar node; the job runs on the main thread in slices (so the window's search
// text, result and rows need no lock) and only collects matching objects; a 30 ms result
// timer then brings the grid in line with the result in one model update and re-sorts.
// A result belongs to the playlist it searched and is dropped when the grid shows another.
#include <QLineEdit>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <functional>
#include <memory>
#include <vector>

#include "core/AppTimer.h"

class GridFiller;
class MediaGrid;
class MediaItem;
class MediaListHost;
class Playlist;
class PlaylistEntry;
class QTimer;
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

    // --- the search job (SearchThread) ---
    void run();
    void stop();
    bool isRunning() const { return running_; }
    // Stops the job, switches the result timer off and hides the busy wheel: the rows are
    // about to change under the pending result.
    void Cancel();

    // The last result: the playlist searched, and its matching items (category playlist)
    // or entries, as positions in candidate order and as a presence set of the objects.
    struct Result {
        std::shared_ptr<Playlist> playlist;
        bool category = false;
        std::vector<quint32> positions;
        QSet<const void*> keys;
        void clear();
    };
    const Result& SearchResult() const { return result_; }
    AppTimer& resultTimer() { return *resultTimer_; }

    // Where the search's messages go (text, flags); the logger unless replaced.
    std::function<void(const QString&, const QString&)> log;

    // Candidates examined per slice of the job.
    int sliceSize = 4000;

private:
    void slice();
    // Folded search text of the candidates of one playlist, built by the first search over
    // it and kept while it is searched again (item texts do not change once read).
    struct SearchIndex {
        std::weak_ptr<Playlist> playlist;
        const Playlist* raw = nullptr;
        bool category = false;
        std::vector<char16_t> text;  // "name\nartist\nalbum\ngenre" of each candidate, folded, back to back
        std::vector<quint32> ends;   // end of each candidate's text
    };
    bool candidateMatches(size_t position);
    void finish();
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
    QTimer* job_;

    // job state
    bool running_ = false;
    bool all_ = false;
    bool grey_ = false;
    bool category_ = false;
    size_t next_ = 0;
    std::shared_ptr<const FoldedNeedle> needleFolded_;
    Result result_;
    SearchIndex index_;
};
