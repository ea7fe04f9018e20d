/*
 * Slides the main window between its idle and its transfer layout, a pixel per timer tick, and
 * passes progress and results on to it. startTick shows the status group, moves the controls to
 * their places, then takes a sleep inhibition and stops its timer. doneTick slides them back,
 * enables the options and releases the oldest inhibition. Both work out their targets afresh on
 * each tick, so a window resized meanwhile is followed. After detach the window pointer is null,
 * and ticks only turn their timer off.
 */
#include "ui/main/TransferPanel.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>

#include "core/App.h"
#include "core/AppTimer.h"
#include "core/Globals.h"
#include "core/Logger.h"
#include "core/TextConstants.h"
#include "devices/MediaDevice.h"
#include "ui/main/MainWindow.h"

TransferPanel::TransferPanel(MainWindow* window) : window_(window) {
    start_ = window->TransferStartTimer();
    done_ = window->TransferDoneTimer();
}

void TransferPanel::detach() {
    start_ = nullptr;
    done_ = nullptr;
    window_ = nullptr;
    // The window's inhibitions end with it.
    inhibitions_.detach();
    tokens_.clear();
}

QString TransferPanel::currentItemText() const {
    return window_ ? window_->CurrentItemLabel()->text() : QString();
}
void TransferPanel::setCurrentItemText(const QString& text) {
    if (window_) window_->CurrentItemLabel()->setText(text);
}
void TransferPanel::setWaitingVisible(bool visible) {
    if (!window_) return;
    window_->WaitingLabel()->setVisible(visible);
    window_->TransferBusyWheel()->setVisible(visible);
}
int TransferPanel::transferProgress() const { return window_ ? window_->TransferProgress()->value() : 0; }
void TransferPanel::setTransferProgress(int value) {
    if (window_) window_->TransferProgress()->setValue(value);
}
int TransferPanel::itemProgress() const { return window_ ? window_->ItemProgress()->value() : 0; }
void TransferPanel::setItemProgress(int value) {
    if (window_) window_->ItemProgress()->setValue(value);
}

void TransferPanel::MarkTransferResult(const std::shared_ptr<Playlist>& jobList, const QString& status,
                                       std::deque<std::shared_ptr<MediaItem>>& items,
                                       std::deque<std::shared_ptr<PlaylistEntry>>& entries) {
    if (window_) window_->MarkTransferResult(jobList, status, items, entries);
}
void TransferPanel::MarkPlaylistResult(const QString& status, std::deque<std::shared_ptr<Playlist>>& playlists) {
    if (window_) window_->MarkPlaylistResult(status, playlists);
}
void TransferPanel::UpdateBadges(std::deque<std::shared_ptr<Playlist>>& playlists) {
    if (window_ && !playlists.empty()) {
        std::vector<Playlist*> list;
        list.reserve(playlists.size());
        for (const auto& p : playlists) list.push_back(p.get());
        window_->UpdateBadges(list);
    }
    // Emptied after the call, since the raw pointers in the list rely on these shared ones to keep
    // the playlists alive. Without a window the playlists are dropped too.
    playlists.clear();
}

// Needs the window: both ticks check window_ before they call this.
void TransferPanel::setOptionsEnabled(bool enabled) {
    MainWindow& w = *window_;
    w.TransferTarget()->setEnabled(enabled);
    w.ButtonTurnOffiTunesSync()->setEnabled(enabled);
    // Only-missing means nothing for a folder target, which keeps it off.
    w.TransferOnlyMissingItems()->setEnabled(enabled && w.TransferTarget()->Text() != UIText::TargetFolder());
    w.PlaylistPrefix()->setEnabled(enabled);
}

void TransferPanel::startTick(AppTimer& timer) {
    if (!window_) {
        timer.setMode(AppTimer::ModeOff);
        return;
    }
    MainWindow& w = *window_;
    const auto device = Globals::SelectedDevice();
    if (!device || !device->TransferringF.load() || device->syncCancelPleaseF.load()) timer.setMode(AppTimer::ModeOff);
    setOptionsEnabled(false);

    QGroupBox* group = w.TransferStatusGroup();
    QProgressBar* bar = w.TransferProgress();
    QPushButton* cancel = w.CancelButton();
    QLabel* path = w.TargetPathLabel();
    // The hidden group marks the first tick, which only sets the scene and returns; the sliding
    // starts with the next one. The cancel button begins 140 below the bar's top and rises to it,
    // so that slide takes 140 ticks.
    if (group->isHidden()) {
        w.ItemProgress()->setValue(0);
        w.CurrentItemLabel()->setText(QString());
        group->show();
        group->raise();
        w.SetTop(cancel, w.Top(bar) + 140);
        cancel->show();
        cancel->raise();
        while (bar->value() > 0) {
            bar->setValue(bar->value() - 6500);
            w.repaint();
        }
        bar->setValue(0);
        return;
    }

    // The group ends flush with the right edge of the content, the bar one pixel right of the
    // target box's left edge, and the cancel button level with the bar's top.
    const int groupTarget = w.contentSize().width() - group->width();
    const int barTarget = w.Left(w.TransferTarget()) + 1;
    const int cancelTarget = w.Top(bar);
    if (w.Left(group) > groupTarget) {
        // Bar and path label give up the pixel the group moves into, so the group doesn't slide
        // over them.
        w.SetWidth(bar, bar->width() - 1);
        w.SetWidth(path, path->width() - 1);
        w.SetLeft(group, w.Left(group) - 1);
    } else {
        w.SetLeft(group, groupTarget);
    }
    if (w.Left(bar) < barTarget) {
        // Left plus one and width minus one keep the right edge in place: a bar at 20 with width
        // 100 becomes 21 with width 99, and still ends at 120.
        w.SetBounds(bar, QRect(w.Left(bar) + 1, w.Top(bar), bar->width() - 1, bar->height()));
    } else {
        w.SetLeft(bar, barTarget);
    }
    if (w.Top(cancel) > cancelTarget) w.SetTop(cancel, w.Top(cancel) - 1);
    else w.SetTop(cancel, cancelTarget);

    // The three slides differ in length. One that has arrived is held at its target while the
    // others go on, and the inhibition is taken on the tick that finds all three in place.
    if (w.Left(group) <= groupTarget && w.Left(bar) >= barTarget && w.Top(cancel) <= cancelTarget) {
        Logger::lg(QStringLiteral("Transfering..."), QStringLiteral("toUser"));
        // Refused: this transfer holds none.
        auto token = inhibitions_.take(QStringLiteral("Transfer in progress..."),
                                       [this](const SleepInhibitions::Handle& h) { std::erase(tokens_, h); });
        // The handle may still be at Taking here. That is enough for a later release, which is
        // queued behind the taking. It is null when there is no environment.
        if (token) tokens_.push_back(std::move(token));
        timer.setMode(AppTimer::ModeOff);
    }
}

void TransferPanel::doneTick(AppTimer& timer) {
    if (!window_) {
        timer.setMode(AppTimer::ModeOff);
        return;
    }
    MainWindow& w = *window_;
    // Runs once per end sequence: the flag stays set over all the sliding ticks and is cleared
    // when the sequence finishes.
    if (!endSequence_) {
        endSequence_ = true;
        w.WaitingLabel()->hide();
        w.TransferBusyWheel()->hide();
        w.ItemProgress()->setValue(0);
    }
    if (timer.period() != 1) timer.setPeriod(1);

    const auto device = Globals::SelectedDevice();
    // A new transfer has started: the panel keeps its transfer shape. Without a device the
    // panel still slides back (the options would stay disabled otherwise).
    const bool newRun = device && device->TransferringF.load() && !device->syncCancelPleaseF.load();
    // With a new run under way the slide back is skipped and the options stay disabled, but the
    // finished transfer's inhibition is still released below.
    if (!newRun) {
        QProgressBar* bar = w.TransferProgress();
        QPushButton* cancel = w.CancelButton();
        QGroupBox* group = w.TransferStatusGroup();
        // The idle layout: a bar nearly as wide as the content panel, starting at the transfer
        // button's left edge, with the cancel button 35 below its top.
        const int widthTarget = w.ContentPanel()->width() - 20;
        const int barTarget = w.Left(w.TransferButton());
        const int cancelTarget = w.Top(bar) + 35;
        if (bar->width() < widthTarget) {
            w.SetWidth(bar, bar->width() + 1);
            w.SetWidth(w.TargetPathLabel(), w.TargetPathLabel()->width() + 1);
            w.SetLeft(group, w.Left(group) + 1);
            if (bar->width() >= widthTarget) group->hide();
        }
        if (w.Left(bar) <= barTarget) w.SetLeft(bar, barTarget);
        else w.SetBounds(bar, QRect(w.Left(bar) - 1, w.Top(bar), bar->width() + 1, bar->height()));
        if (w.Top(cancel) >= cancelTarget) w.SetTop(cancel, cancelTarget);
        else w.SetTop(cancel, w.Top(cancel) + 1);

        // Until all three have arrived the timer keeps running and the inhibition stays held.
        if (!(bar->width() >= widthTarget && w.Left(bar) <= barTarget && w.Top(cancel) >= cancelTarget)) return;
        // Needed besides the hide above, because the bar can also reach full width through its
        // left step. With a target of 500 and a width of 498, the group step gives 499 and the
        // left step 500, and the next tick skips the first branch.
        group->hide();
        setOptionsEnabled(true);
    }
    endSequence_ = false;
    Logger::lg(QStringLiteral("Transfer finished"), QStringLiteral("toUser"));
    // Oldest first: if a new run has already taken its own inhibition, that one sits behind in the
    // queue and stays held.
    if (!tokens_.empty()) {
        inhibitions_.release(tokens_.front());
        tokens_.pop_front();
    }
    timer.setMode(AppTimer::ModeOff);
}
