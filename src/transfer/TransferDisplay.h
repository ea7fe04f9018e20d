#pragma once
// What the transfer engine shows of itself, and where: the main window's transfer panel
// implements this port and installs it; without a window a headless version stands in
// (benchmarks, tools, tests). Called on the main thread only, except the two timers,
// whose modes any thread may set and read.
#include <QString>
#include <deque>
#include <memory>

class AppTimer;
class MediaItem;
class Playlist;
class PlaylistEntry;

class TransferDisplay {
public:
    virtual ~TransferDisplay() = default;

    // Slides the panel in and switches itself off (at once when nothing transfers); the
    // copy worker switches it on and waits for it.
    virtual AppTimer* transferStartTimer() = 0;
    // Slides the panel back, says "Transfer finished" and switches itself off.
    virtual AppTimer* transferDoneTimer() = 0;

    virtual QString currentItemText() const = 0;
    virtual void setCurrentItemText(const QString& text) = 0;
    // "Waiting for iTunes..." with the busy wheel.
    virtual void setWaitingVisible(bool visible) = 0;
    // The two bars, 0 to 65000.
    virtual int transferProgress() const = 0;
    virtual void setTransferProgress(int value) = 0;
    virtual int itemProgress() const = 0;
    virtual void setItemProgress(int value) = 0;

    // Marks rows and sidebar playlists; each takes out of the lists what it has handled.
    // The job list's own item and entry lists belong to the copy worker: read only its
    // identity, key and name here.
    virtual void MarkTransferResult(const std::shared_ptr<Playlist>& jobList, const QString& status,
                                    std::deque<std::shared_ptr<MediaItem>>& items,
                                    std::deque<std::shared_ptr<PlaylistEntry>>& entries) = 0;
    virtual void MarkPlaylistResult(const QString& status, std::deque<std::shared_ptr<Playlist>>& playlists) = 0;
    virtual void UpdateBadges(std::deque<std::shared_ptr<Playlist>>& playlists) = 0;

    // The installed display; without one, a headless display made on first use (call it
    // first on the main thread: its timers belong to the thread that makes them).
    static std::shared_ptr<TransferDisplay> current();
    static void install(std::shared_ptr<TransferDisplay> display);
};

// Without a window: the start timer switches itself off at its first tick, the done timer
// too, the marks take every element out, the texts and bars are only kept.
class HeadlessTransferDisplay : public TransferDisplay {
public:
    HeadlessTransferDisplay();
    ~HeadlessTransferDisplay() override;

    AppTimer* transferStartTimer() override { return start_.get(); }
    AppTimer* transferDoneTimer() override { return done_.get(); }
    QString currentItemText() const override { return currentItem_; }
    void setCurrentItemText(const QString& text) override { currentItem_ = text; }
    void setWaitingVisible(bool visible) override { waiting_ = visible; }
    bool waitingVisible() const { return waiting_; }
    int transferProgress() const override { return transferProgress_; }
    void setTransferProgress(int value) override { transferProgress_ = value; }
    int itemProgress() const override { return itemProgress_; }
    void setItemProgress(int value) override { itemProgress_ = value; }
    void MarkTransferResult(const std::shared_ptr<Playlist>& jobList, const QString& status,
                            std::deque<std::shared_ptr<MediaItem>>& items,
                            std::deque<std::shared_ptr<PlaylistEntry>>& entries) override;
    void MarkPlaylistResult(const QString& status, std::deque<std::shared_ptr<Playlist>>& playlists) override;
    void UpdateBadges(std::deque<std::shared_ptr<Playlist>>& playlists) override;

private:
    std::unique_ptr<AppTimer> start_;
    std::unique_ptr<AppTimer> done_;
    QString currentItem_;
    bool waiting_ = false;
    int transferProgress_ = 0;
    int itemProgress_ = 0;
};
