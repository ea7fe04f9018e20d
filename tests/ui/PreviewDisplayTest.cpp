// The main window as the preview's display: installed while the window lives, driving the
// window's own bars, flag and preview timer.
#include <gtest/gtest.h>

#include <QApplication>

#include "core/Globals.h"
#include "itunes/PreviewDisplay.h"
#include "itunes/TimerPreview.h"
#include "ui/MainWindowTestSupport.h"
#include "ui/main/MainWindow.h"
#include "ui/main/SliderCanvas.h"

using mainwindowtest::WindowFixture;

namespace {

using PreviewWindowTest = WindowFixture;

TEST_F(PreviewWindowTest, WindowInstallsItsDisplayAndItsTimerSlidesTheWindowsBar) {
    // Declared outside the block so it outlives the window. Holding the pointer also keeps the old
    // display's address from being reused, so the comparison after the block can't match a new
    // display by chance.
    std::shared_ptr<PreviewDisplay> port;
    {
        MainWindow w;
        port = PreviewDisplay::current();
        ASSERT_EQ(dynamic_cast<HeadlessPreviewDisplay*>(port.get()), nullptr);
        auto* position = w.findChild<SliderCanvas*>(QStringLiteral("PositionSlider"));
        auto* volume = w.findChild<SliderCanvas*>(QStringLiteral("VolumeSlider"));
        auto* timer = w.findChild<TimerPreview*>(QStringLiteral("PreviewTimer"));
        // findChild gives null when no child has both that name and type; the fatal assertion ends
        // the test before the pointers are dereferenced.
        ASSERT_TRUE(position && volume && timer);
        EXPECT_EQ(port->previewTimer(), timer);
        EXPECT_EQ(timer->mode(), AppTimer::ModeOff);
        EXPECT_EQ(timer->period(), 10);

        port->setPreviewPlaying(true);
        EXPECT_TRUE(w.PreviewPlaying());
        port->setPreviewPlaying(false);
        port->setVolumeValue(4500);
        EXPECT_EQ(volume->Value(), 4500);

        Globals::setSelectedDevice(nullptr);  // steps of 100
        // With steps of 100, three ticks use up 250: the first leaves 150, and the third would
        // pass zero, so the bar ends at 0, its caption is cleared and the timer turns off.
        position->setValue(250);
        position->setCaption(QStringLiteral("00:03"));
        timer->Start(QString(), nullptr);
        // Ticks are fired by hand, so the test needs no event loop or real waiting.
        timer->fireNow();
        EXPECT_EQ(position->Value(), 150);
        timer->fireNow();
        timer->fireNow();
        EXPECT_EQ(position->Value(), 0);
        EXPECT_EQ(position->Caption(), QString());
        EXPECT_EQ(timer->mode(), AppTimer::ModeOff);
    }
    // The closed window's display is gone; a headless one stands in.
    EXPECT_NE(PreviewDisplay::current(), port);
    PreviewDisplay::install(nullptr);
}

}  // namespace
