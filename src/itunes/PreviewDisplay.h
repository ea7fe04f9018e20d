#pragma once
// What the preview shows of itself and where: the main window implements this port and
// installs it; without a window a headless version stands in (tools, tests). The playing
// flag may be read and written from any thread (the preview poll clears it); everything
// else is called on the main thread only.
#include <QString>
#include <atomic>
#include <memory>

class TimerPreview;

class PreviewDisplay {
public:
    virtual ~PreviewDisplay() = default;

    // A preview plays in iTunes. Any thread.
    virtual bool PreviewPlaying() const = 0;
    virtual void setPreviewPlaying(bool playing) = 0;

    // The position bar (0 to 10000) and its caption; setting the value redraws the bar.
    virtual qint32 positionValue() const = 0;
    virtual void setPositionValue(qint32 value) = 0;
    virtual QString positionCaption() const = 0;
    virtual void setPositionCaption(const QString& caption) = 0;
    // The volume bar, 0 to 10000.
    virtual qint32 volumeValue() const = 0;
    virtual void setVolumeValue(qint32 value) = 0;
    // The play/stop picture paints itself from PreviewPlaying.
    virtual void redrawPlayStop() = 0;
    // The one preview timer.
    virtual TimerPreview* previewTimer() = 0;
    // "iTunes not running": true when the user asks to launch iTunes, false on Cancel.
    virtual bool askLaunchITunes() = 0;

    // The installed display; without one, a headless display made on first use (call it
    // first on the main thread: its timer belongs to the thread that makes it).
    static std::shared_ptr<PreviewDisplay> current();
    static void install(std::shared_ptr<PreviewDisplay> display);
};

// Without a window: the bars are only kept, the dialog answers `launchAnswer` (Cancel by
// default), and it owns its own preview timer.
class HeadlessPreviewDisplay : public PreviewDisplay {
public:
    HeadlessPreviewDisplay();
    ~HeadlessPreviewDisplay() override;

    bool PreviewPlaying() const override { return playing_.load(); }
    void setPreviewPlaying(bool playing) override { playing_ = playing; }
    qint32 positionValue() const override { return position_; }
    void setPositionValue(qint32 value) override {
        position_ = value;
        ++positionWrites;
    }
    QString positionCaption() const override { return caption_; }
    void setPositionCaption(const QString& caption) override { caption_ = caption; }
    qint32 volumeValue() const override { return volume_; }
    void setVolumeValue(qint32 value) override { volume_ = value; }
    void redrawPlayStop() override { ++playStopRedraws; }
    TimerPreview* previewTimer() override { return timer_.get(); }
    bool askLaunchITunes() override {
        ++dialogsShown;
        return launchAnswer;
    }

    bool launchAnswer = false;
    int dialogsShown = 0;
    int playStopRedraws = 0;
    int positionWrites = 0;

private:
    std::atomic<bool> playing_{false};
    qint32 position_ = 0;
    QString caption_;
    qint32 volume_ = 0;
    std::unique_ptr<TimerPreview> timer_;
};
