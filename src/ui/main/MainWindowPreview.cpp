// The main window as the preview's display: the position and volume bars, the play/stop
// picture, the playing flag, the preview timer and the "iTunes not running" dialog.
#include <QMessageBox>
#include <QPushButton>

#include "itunes/PreviewDisplay.h"
#include "itunes/TimerPreview.h"
#include "ui/main/MainWindow.h"

// Passes the preview's reads and writes on to the window's controls. A slider or canvas that does
// not exist reads as 0 or an empty caption, and writes to it are dropped, so callers need no check
// of their own. The window is held by plain pointer and not owned.
class MainWindowPreviewDisplay : public PreviewDisplay {
public:
    explicit MainWindowPreviewDisplay(MainWindow* w) : w_(w) {}

    bool PreviewPlaying() const override { return w_->PreviewPlaying(); }
    void setPreviewPlaying(bool playing) override { w_->setPreviewPlaying(playing); }
    qint32 positionValue() const override { return w_->PositionSlider_ ? w_->PositionSlider_->Value() : 0; }
    void setPositionValue(qint32 value) override {
        if (w_->PositionSlider_) w_->PositionSlider_->setValue(value);
    }
    QString positionCaption() const override {
        return w_->PositionSlider_ ? w_->PositionSlider_->Caption() : QString();
    }
    void setPositionCaption(const QString& caption) override {
        if (w_->PositionSlider_) w_->PositionSlider_->setCaption(caption);
    }
    qint32 volumeValue() const override { return w_->VolumeSlider_ ? w_->VolumeSlider_->Value() : 0; }
    void setVolumeValue(qint32 value) override {
        if (w_->VolumeSlider_) w_->VolumeSlider_->setValue(value);
    }
    void redrawPlayStop() override {
        if (w_->PlayStopCanvas_) w_->PlayStopCanvas_->update();
    }
    TimerPreview* previewTimer() override { return w_->PreviewTimer_; }
    // Blocks in exec until the dialog is answered. Return launches, as that button is the default;
    // Cancel or Escape gives false.
    bool askLaunchITunes() override {
        QMessageBox box(w_);
        box.setWindowModality(Qt::WindowModal);
        box.setIcon(QMessageBox::NoIcon);
        box.setTextFormat(Qt::PlainText);
        box.setText(QStringLiteral("iTunes not running"));
        box.setInformativeText(QStringLiteral("iTunes needs to run to preview media items."));
        QPushButton* launch = box.addButton(QStringLiteral("Launch iTunes"), QMessageBox::AcceptRole);
        box.addButton(QMessageBox::Cancel);
        box.setDefaultButton(launch);
        box.exec();
        return box.clickedButton() == launch;
    }

private:
    MainWindow* w_;
};

// The timer gets a plain pointer, which does not keep the display alive; the window's shared
// pointer does that until removePreviewDisplay.
void MainWindow::installPreviewDisplay() {
    previewDisplay_ = std::make_shared<MainWindowPreviewDisplay>(this);
    if (PreviewTimer_) PreviewTimer_->setDisplay(previewDisplay_.get());
    PreviewDisplay::install(previewDisplay_);
}

// The timer lets go of its plain pointer before the shared one is reset, or it could be left
// pointing at a destroyed display. A second call finds nothing to do.
void MainWindow::removePreviewDisplay() {
    if (!previewDisplay_) return;
    if (PreviewTimer_) PreviewTimer_->setDisplay(nullptr);
    // Another display installed since then stays in place.
    if (PreviewDisplay::current() == previewDisplay_) PreviewDisplay::install(nullptr);
    previewDisplay_.reset();
}
