// The preview player's controls: pointer positions to bar values and commands, and the
// play, previous and next buttons over the media list's selection.
#include <gtest/gtest.h>

#include <QStringList>

#include "core/Globals.h"
#include "support/QtTestInGTest.h"
#include "fixtures/ModelBuilder.h"
#include "itunes/TimerPreview.h"
#include "ui/MainWindowTestSupport.h"
#include "ui/main/PreviewControls.h"

namespace {

TEST(PreviewControls, PositionFromPointer) {
    struct Case {
        int x, width, value, percent;
    };
    const Case cases[] = {
        {0, 200, 0, 0},        // the start
        {-5, 200, 0, 0},       // left of the bar
        {200, 200, 9750, 97},  // the right end stops short of the end
        {260, 200, 9750, 97},
        {9, 200, 450, 0},      // 4.5 %: the start of the track
        {10, 200, 500, 5},     // 5 %
        {100, 200, 5000, 50},
        {1, 3, 3333, 33},      // fraction dropped
    };
    for (const Case& c : cases) {
        const int v = PreviewControls::positionValue(c.x, c.width);
        EXPECT_EQ(v, c.value) << c.x << "/" << c.width;
        EXPECT_EQ(PreviewControls::positionPercent(v), c.percent) << c.x << "/" << c.width;
    }
}

TEST(PreviewControls, VolumeFromPointer) {
    // A bar at left 600, 100 wide, knob 16 wide.
    struct Case {
        int x, value, knobLeft, percent;
    };
    const Case cases[] = {
        {50, 5000, 642, 50},
        {150, 10000, 685, 100},  // beyond the right end: knob at left + width - knob + 1
        {-30, 0, 599, 0},        // beyond the left end: knob at left - 1
        {10, 1000, 602, 0},      // knob within 2 of the bar's left: 0 sent, the bar keeps its value
        {11, 1100, 603, 11},
    };
    for (const Case& c : cases) {
        const auto v = PreviewControls::volume(c.x, 600, 100, 16);
        EXPECT_EQ(v.value, c.value) << c.x;
        EXPECT_EQ(v.knobLeft, c.knobLeft) << c.x;
        EXPECT_EQ(v.percent, c.percent) << c.x;
    }
}

// Records the commands; the play's round trip is its work, which the window runs on a worker.
class RecordingBridge : public fixtures::FakeBridge {
public:
    QStringList calls;  // written by the window's workers one after another, read once they are done
    void Track_play(const std::shared_ptr<MediaDevice>&, const QString& trackID, const PreviewSteps& steps) override {
        steps(QStringLiteral("play"), [this, trackID] { calls << "play " + trackID; }, {});
    }
    void Playback_pause() override { calls << "pause"; }
    void TrackPosition_set(qint32 p) override { calls << "position " + QString::number(p); }
    void Volume_set(qint32 v) override { calls << "volume " + QString::number(v); }
};

class PlayerTest : public mainwindowtest::WindowFixture {
protected:
    void SetUp() override {
        WindowFixture::SetUp();
        bridge = std::make_shared<RecordingBridge>();
        Globals::setITunes(bridge);
        for (int i = 0; i < 3; ++i) {
            auto item = b.item(QStringLiteral("T%1").arg(i), "X");
            item->deviceSourceTrackID = QStringLiteral("id%1").arg(i);
        }
        Globals::setSelectedDevice(b.device);
        window = std::make_unique<MainWindow>();
    }
    void TearDown() override {
        window.reset();
        Globals::setSelectedDevice(nullptr);
        Globals::setITunes(nullptr);
        WindowFixture::TearDown();
    }
    void fill() { window->FillGrid(b.category(QStringLiteral("200 categoryPlaylist: All Media")), true); }
    void select(const std::vector<int>& rows1) {
        window->ContentView()->clearSelection();
        for (int r : rows1)
            window->ContentView()->selectionModel()->select(
                window->ContentView()->gridModel().index(r - 1, 0),
                QItemSelectionModel::Select | QItemSelectionModel::Rows);
    }
    // The commands have reached the bridge.
    void settle() { QTRY_VERIFY_WITH_TIMEOUT(!window->LibraryWorkRunning(), 5000); }
    bool press(const char* handler) {
        FormEvent e;
        return window->dispatch(QString::fromLatin1(handler), e);
    }
    fixtures::DeviceBuilder b;
    std::shared_ptr<RecordingBridge> bridge;
    std::unique_ptr<MainWindow> window;
};

TEST_F(PlayerTest, PlayStartsOnePreviewForTheLastSelectedRow) {
    MainWindow& w = *window;
    // An empty list: nothing.
    w.PlayStopCanvas_MouseDown(w.PlayStopCanvas(), 1, 1);
    EXPECT_TRUE(bridge->calls.isEmpty());
    fill();
    ASSERT_EQ(w.ContentView()->gridModel().rows(), 3);
    // Rows but no selection: row 1 is selected and previewed.
    w.PlayStopCanvas_MouseDown(w.PlayStopCanvas(), 1, 1);
    settle();
    EXPECT_EQ(bridge->calls, QStringList{"play id0"});
    EXPECT_EQ(w.ContentView()->selectedRows1(), std::vector<int>{1});
    // Three rows: one command, for the last.
    bridge->calls.clear();
    select({1, 2, 3});
    w.PlayStopCanvas_MouseDown(w.PlayStopCanvas(), 1, 1);
    settle();
    EXPECT_EQ(bridge->calls, QStringList{"play id2"});
    // While a preview plays: pause only.
    bridge->calls.clear();
    w.setPreviewPlaying(true);
    w.PlayStopCanvas_MouseDown(w.PlayStopCanvas(), 1, 1);
    settle();
    EXPECT_EQ(bridge->calls, QStringList{"pause"});
    w.setPreviewPlaying(false);
}

TEST_F(PlayerTest, PreviousAndNextMoveTheSelectionOnlyWhilePlaying) {
    fill();
    MainWindow& w = *window;
    struct Step {
        const char* name;
        bool playing;
        std::vector<int> before;
        bool next;
        std::vector<int> after;
    };
    const Step steps[] = {
        {"next while idle", false, {2}, true, {2}},
        {"previous while idle", false, {2}, false, {2}},
        {"next", true, {2}, true, {3}},
        {"next after the last row empties", true, {3}, true, {}},
        {"previous", true, {2, 3}, false, {1}},
        {"previous on row 1 stays", true, {1}, false, {1}},
        {"nothing selected", true, {}, true, {}},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.name);
        w.setPreviewPlaying(s.playing);
        select(s.before);
        EXPECT_EQ(press(s.next ? "NextCanvas_MouseDown" : "PreviousCanvas_MouseDown"), s.playing);
        EXPECT_EQ(w.ContentView()->selectedRows1(), s.after);
    }
    w.setPreviewPlaying(false);
}

TEST_F(PlayerTest, BarsSendOnlyNewPositions) {
    MainWindow& w = *window;
    // No preview running: the position bar ignores the pointer.
    ASSERT_EQ(w.PreviewTimer()->mode(), AppTimer::ModeOff);
    const int before = w.PositionSlider()->Value();
    FormEvent e;
    e.x = w.PositionSlider()->width() / 2;
    EXPECT_TRUE(w.dispatch("PositionSlider_MouseDown", e));
    w.dispatch("PositionSlider_MouseDrag", e);
    EXPECT_EQ(w.PositionSlider()->Value(), before);
    settle();
    EXPECT_TRUE(bridge->calls.isEmpty());
    // The volume bar works in every state; a repeated x sends nothing, press or drag.
    e.x = w.VolumeSlider()->width();
    EXPECT_TRUE(w.dispatch("VolumeSlider_MouseDown", e));
    w.dispatch("VolumeSlider_MouseDrag", e);
    EXPECT_TRUE(w.dispatch("VolumeSlider_MouseDown", e));
    settle();
    e.x = -40;
    w.dispatch("VolumeSlider_MouseDrag", e);
    settle();
    EXPECT_EQ(bridge->calls, (QStringList{"volume 100", "volume 0"}));
    EXPECT_EQ(w.VolumeSlider()->Value(), 0);
    EXPECT_EQ(w.Left(w.VolumeKnob()), w.Left(w.VolumeSlider()) - 1);
}

}  // namespace

#include <QImage>
#include <QPainter>

#include "ui/main/PreviewPainting.h"

namespace {

TEST(PreviewPainting, FillWidthsAndKnob) {
    struct Case {
        int v, positionFill, volumeFill, knobOffset;  // position 240 × 15, volume 120 × 10, knob 16
    };
    const Case cases[] = {
        {0, 15, 1, -1},
        {-300, 15, 1, -1},
        {10000, 238, 118, 105},
        {25000, 238, 118, 105},
        {5000, 125, 58, 50},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(PreviewPainting::positionFillWidth(240, 15, c.v), c.positionFill) << c.v;
        const int fill = PreviewPainting::volumeFillWidth(120, c.v);
        EXPECT_EQ(fill, c.volumeFill) << c.v;
        EXPECT_EQ(PreviewPainting::knobLeft(fill, 16, 600, 120) - 600, c.knobOffset) << c.v;
    }
}

// The fill colour reaches exactly `fill` pixels along the bar's middle row, from x = 1.
int filledRun(const QImage& img, const QColor& fillColour) {
    const int y = img.height() / 2;
    int last = -1;
    for (int x = 0; x < img.width(); ++x)
        if (img.pixelColor(x, y) == fillColour) last = x;
    return last;
}

TEST(PreviewPainting, BarDrawsItsFillUpToItsWidth) {
    for (const int fill : {15, 125, 238}) {
        QImage img(240, 15, QImage::Format_ARGB32);
        img.fill(Qt::transparent);
        {
            QPainter g(&img);
            PreviewPainting::paintBar(g, 240, 15, fill, PreviewPainting::positionColours(), QString());
        }
        const int last = filledRun(img, PreviewPainting::positionColours().fill);
        EXPECT_NEAR(last, fill, 2) << fill;
        // Beyond the fill the track shows.
        if (fill + 4 < 239) {
            EXPECT_EQ(img.pixelColor(fill + 4, 7), PreviewPainting::positionColours().track) << fill;
        }
    }
}

}  // namespace
