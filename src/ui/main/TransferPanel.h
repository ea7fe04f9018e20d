#pragma once
// The main window's side of a transfer: the copy queue's display port (bars, current item,
// waiting sign, result marks, badges) and the two animations of the transfer row, the
// slide-in when copying starts and the slide-back when it has ended. The window's timers
// call startTick/doneTick; tests call them directly.
#include <QString>
#include <atomic>
#include <deque>
#include <memory>
#include <vector>

#include "transfer/TransferDisplay.h"
#include "ui/main/SleepInhibitions.h"

class MainWindow;

class TransferPanel : public TransferDisplay {
public:
    explicit TransferPanel(MainWindow* window);
    // The window goes: later calls do nothing, the timers read as absent.
    void detach();

    AppTimer* transferStartTimer() override { return start_.load(); }
    AppTimer* transferDoneTimer() override { return done_.load(); }
    QString currentItemText() const override;
    void setCurrentItemText(const QString& text) override;
    void setWaitingVisible(bool visible) override;
    int transferProgress() const override;
    void setTransferProgress(int value) override;
    int itemProgress() const override;
    void setItemProgress(int value) override;
    void MarkTransferResult(const std::shared_ptr<Playlist>& jobList, const QString& status,
                            std::deque<std::shared_ptr<MediaItem>>& items,
                            std::deque<std::shared_ptr<PlaylistEntry>>& entries) override;
    void MarkPlaylistResult(const QString& status, std::deque<std::shared_ptr<Playlist>>& playlists) override;
    void UpdateBadges(std::deque<std::shared_ptr<Playlist>>& playlists) override;

    // One step of the slide-in; switches `timer` off when done or when nothing transfers.
    void startTick(AppTimer& timer);
    // One step of the slide-back; the finish says "Transfer finished" and releases the
    // sleep inhibition its transfer took.
    void doneTick(AppTimer& timer);
    // Sleep inhibitions this panel holds or is taking (one per transfer whose slide-in ended).
    int heldInhibitions() const { return static_cast<int>(tokens_.size()); }
    // The system is still being asked to take or end an inhibition.
    bool inhibitionWorkRunning() const { return inhibitions_.busy(); }
    bool inEndSequence() const { return endSequence_; }

private:
    void setOptionsEnabled(bool enabled);

    MainWindow* window_;
    std::atomic<AppTimer*> start_{nullptr};
    std::atomic<AppTimer*> done_{nullptr};
    bool endSequence_ = false;
    std::deque<SleepInhibitions::Handle> tokens_;  // one per transfer, oldest first
    SleepInhibitions inhibitions_;
};
