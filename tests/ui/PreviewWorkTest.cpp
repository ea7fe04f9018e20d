// The preview's round trips to iTunes run on workers: while iTunes answers late, the window's
// event loop goes on, the controls that must wait are held, a bar's moves are sent as the
// latest value only, and the result comes back on the main thread in queue order.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QTest>
#include <QTimer>
#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include "core/Globals.h"
#include "MainWindowTestSupport.h"
#include "fixtures/ModelBuilder.h"
#include "itunes/ITunesBridge.h"
#include "platform/applescript/AppleScript.h"
#include "ui/main/PreviewControls.h"
#include "ui/widgets/WindowRegistry.h"
#include "ui/windows/TransferWizardWindow.h"
#include "support/QtTestInGTest.h"

inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }

namespace {

// What reaches iTunes, each call held until the test lets it go.
class LateAnswers {
public:
    std::atomic<bool> release{true};
    std::atomic<int> entered{0};

    void enter(const QString& what) {
        const bool onMain = std::this_thread::get_id() == mainThread_;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            calls_ << what;
            offMain_ = offMain_ && !onMain;
        }
        ++entered;
        // A call on the main thread would wait for ever: it is counted and let through.
        while (!onMain && !release.load()) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    QStringList calls() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return calls_;
    }
    bool allOffMain() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return offMain_;
    }

private:
    mutable std::mutex mutex_;
    QStringList calls_;
    bool offMain_ = true;
    const std::thread::id mainThread_ = std::this_thread::get_id();
};

// The real preview commands on a scripted engine; whether iTunes runs, the preview data
// read (which would start it) and the library read are the test's.
class LateBridge : public ITunesBridge {
public:
    explicit LateBridge(LateAnswers& late) : ITunesBridge(DeviceLayer::program()), late_(late) {}
    std::atomic<bool> running{true};
    std::shared_ptr<MediaDevice> device;  // the library read finds its source; unset: the read is left out

    bool iTunes_isRunning() override { return running.load(); }
    bool iTunesInstance_check(bool) override { return true; }
    void PreviewData_get(bool toUser) override {
        late_.enter(toUser ? QStringLiteral("preview data toUser") : QStringLiteral("preview data"));
        running = true;  // as the launch in it does
    }
    void LibraryData_get() override {
        if (!device) return;
        late_.enter(QStringLiteral("library read"));
        if (device) device->setITunesSourceID(QStringLiteral("88"));
    }

private:
    LateAnswers& late_;
};

class PreviewWork : public mainwindowtest::WindowFixture {
protected:
    void SetUp() override {
        WindowFixture::SetUp();
        engine = std::make_shared<ScriptedAppleScriptEngine>();
        for (const char* h : {"playTrack", "Pause", "SetVolume", "SetTrackPosition"}) {
            const QString handler = QString::fromLatin1(h);
            engine->on(handler, [this, handler](const AppleScriptRequest& r) {
                late.enter(handler + QLatin1Char(' ') + r.params.join(QLatin1Char('|')));
                if (handler == QLatin1String("playTrack")) {
                    std::lock_guard<std::mutex> lock(playingMutex);
                    playing = r.params.value(1);
                }
                return AppleScriptReply::ok(QString());
            });
        }
        // The poll finds the track last played still playing (id0 before any play).
        engine->on(QStringLiteral("DoSomething"), [this](const AppleScriptRequest&) {
            std::lock_guard<std::mutex> lock(playingMutex);
            return AppleScriptReply::ok(playing + QStringLiteral("***100***30***playing***50"));
        });
        AppleScriptEngine::setCurrent(engine);
        bridge = std::make_shared<LateBridge>(late);
        Globals::setITunes(bridge);
        for (int i = 0; i < 3; ++i) {
            auto item = b.item(QStringLiteral("T%1").arg(i), "X");
            item->deviceSourceTrackID = QStringLiteral("id%1").arg(i);
        }
        b.device->setITunesSourceID(QStringLiteral("77"));
        Globals::setSelectedDevice(b.device);
        // The window the program makes: its factory as the Open event calls it.
        registerMainWindowFactory();
        window.reset(dynamic_cast<MainWindow*>(WindowRegistry::createMainWindow()));
        ASSERT_TRUE(window);
        window->show();
        window->FillGrid(b.category(QStringLiteral("200 categoryPlaylist: All Media")), true);
        ASSERT_EQ(window->ContentView()->gridModel().rows(), 3);
    }
    void TearDown() override {
        late.release = true;
        if (window) window->PreviewTimer()->Stop();
        window.reset();
        WindowRegistry::resetForTests();
        TransferWizardWindow::setLinks({});
        Globals::setSelectedDevice(nullptr);
        Globals::setITunes(nullptr);
        AppleScriptEngine::setCurrent(nullptr);
        WindowFixture::TearDown();
    }

    // Holds iTunes' answers; `trigger` returns while the first call it makes waits.
    void holdWhile(const std::function<void()>& trigger, int calls = 1) {
        late.release = false;
        const int before = late.entered.load();
        trigger();
        QTRY_VERIFY_WITH_TIMEOUT(late.entered.load() >= before + calls, 5000);
    }
    // The window's event loop runs its timers while iTunes has not answered.
    void expectLoopTicks() {
        int ticks = 0;
        QTimer timer;
        timer.setInterval(5);
        QObject::connect(&timer, &QTimer::timeout, [&] { ++ticks; });
        timer.start();
        QTRY_VERIFY_WITH_TIMEOUT(ticks >= 3, 5000);
        EXPECT_TRUE(window->LibraryWorkRunning());
    }
    void releaseAndSettle() {
        late.release = true;
        QTRY_VERIFY_WITH_TIMEOUT(!window->LibraryWorkRunning(), 5000);
        EXPECT_TRUE(late.allOffMain());
    }
    std::vector<QWidget*> previewControls() {
        MainWindow& w = *window;
        EXPECT_TRUE(w.findChild<QWidget*>(QStringLiteral("PreviousCanvas")));
        EXPECT_TRUE(w.findChild<QWidget*>(QStringLiteral("NextCanvas")));
        return {w.PlayStopCanvas(), w.findChild<QWidget*>(QStringLiteral("PreviousCanvas")),
                w.findChild<QWidget*>(QStringLiteral("NextCanvas")), w.PositionSlider(), w.VolumeSlider()};
    }
    bool press(const char* handler, int x) {
        FormEvent e;
        e.x = x;
        return window->dispatch(QString::fromLatin1(handler), e);
    }

    fixtures::DeviceBuilder b;
    LateAnswers late;
    std::mutex playingMutex;
    QString playing = QStringLiteral("id0");
    std::shared_ptr<ScriptedAppleScriptEngine> engine;
    std::shared_ptr<LateBridge> bridge;
    std::unique_ptr<MainWindow> window;
};

}  // namespace

TEST_F(PreviewWork, PlayWithITunesStoppedAsksAndStartsItOnAWorkerWithTheControlsHeld) {
    MainWindow& w = *window;
    bridge->running = false;
    // The question is answered with "Launch iTunes" once it shows.
    int questions = 0;
    QTimer answer;
    answer.setInterval(10);
    QObject::connect(&answer, &QTimer::timeout, [&] {
        for (QWidget* top : QApplication::topLevelWidgets()) {
            auto* box = qobject_cast<QMessageBox*>(top);
            if (!box || !box->isVisible()) continue;
            for (QAbstractButton* button : box->buttons())
                if (button->text() == QLatin1String("Launch iTunes")) {
                    ++questions;
                    button->click();
                }
        }
    });
    answer.start();

    holdWhile([&] { w.PlayStopCanvas_MouseDown(w.PlayStopCanvas(), 1, 1); });
    EXPECT_EQ(questions, 1);
    expectLoopTicks();
    for (QWidget* held : previewControls()) EXPECT_FALSE(held->isEnabled()) << held->objectName().toStdString();
    EXPECT_FALSE(w.TransferTarget()->isEnabled());

    releaseAndSettle();
    // The launch read the preview data; nothing plays until the user asks again.
    EXPECT_EQ(late.calls(), QStringList{"preview data toUser"});
    EXPECT_FALSE(w.PreviewPlaying());
    for (QWidget* back : previewControls()) EXPECT_TRUE(back->isEnabled()) << back->objectName().toStdString();
}

TEST_F(PreviewWork, PlayGoesToITunesOnAWorkerAndThePreviewStartsWhenItAnswers) {
    MainWindow& w = *window;
    w.ContentView()->selectRow(1);
    holdWhile([&] { w.PlayStopCanvas_MouseDown(w.PlayStopCanvas(), 1, 1); });
    expectLoopTicks();
    // The bar is set before the command; the preview starts only with iTunes' answer.
    EXPECT_EQ(w.PositionSlider()->Value(), 2400);
    EXPECT_FALSE(w.PreviewPlaying());
    EXPECT_EQ(w.PreviewTimer()->mode(), AppTimer::ModeOff);
    EXPECT_FALSE(w.PlayStopCanvas()->isEnabled());

    releaseAndSettle();
    EXPECT_EQ(late.calls(), QStringList{"playTrack 77|id1"});
    EXPECT_TRUE(w.PreviewPlaying());
    EXPECT_EQ(w.PreviewTimer()->mode(), AppTimer::ModeMultiple);
    EXPECT_EQ(w.PreviewTimer()->TrackID(), QStringLiteral("id1"));
    EXPECT_TRUE(w.PlayStopCanvas()->isEnabled());
}

TEST_F(PreviewWork, PauseGoesToITunesOnAWorkerHoldingNothing) {
    MainWindow& w = *window;
    w.setPreviewPlaying(true);
    holdWhile([&] { EXPECT_FALSE(w.PlayStopCanvas_MouseDown(w.PlayStopCanvas(), 1, 1)); });
    expectLoopTicks();
    for (QWidget* free : previewControls()) EXPECT_TRUE(free->isEnabled()) << free->objectName().toStdString();
    releaseAndSettle();
    EXPECT_EQ(late.calls(), QStringList{"Pause "});
    w.setPreviewPlaying(false);
}

TEST_F(PreviewWork, SpaceWhilePlayingPausesITunesAndTheNextSpacePlaysTheSelection) {
    MainWindow& w = *window;
    w.ContentView()->selectRow(1);
    w.setPreviewPlaying(true);
    QTest::keyClick(&w, Qt::Key_Space);
    EXPECT_FALSE(w.PreviewPlaying());
    releaseAndSettle();
    EXPECT_EQ(late.calls(), QStringList{"Pause "});
    QTest::keyClick(&w, Qt::Key_Space);
    releaseAndSettle();
    EXPECT_EQ(late.calls(), (QStringList{"Pause ", "playTrack 77|id1"}));
    EXPECT_TRUE(w.PreviewPlaying());
    w.PreviewTimer()->Stop();
    w.PreviewTimer()->waitForPoll();
    w.setPreviewPlaying(false);
}

TEST_F(PreviewWork, VolumeMovesWhileITunesAnswersLateSendOnlyTheLatest) {
    MainWindow& w = *window;
    const int width = w.VolumeSlider()->width();
    holdWhile([&] { press("VolumeSlider_MouseDown", width); });
    expectLoopTicks();
    // The bar follows every move at once; iTunes gets the last one after the first.
    const auto volumeAt = [&](int x) {
        return PreviewControls::volume(x, w.Left(w.VolumeSlider()), width, w.VolumeKnob()->width());
    };
    int last = 0;
    for (const int x : {width / 4, width / 2, width / 2 + 1, width / 10 * 3}) {
        press("VolumeSlider_MouseDrag", x);
        EXPECT_EQ(w.VolumeSlider()->Value(), volumeAt(x).value);
        last = volumeAt(x).percent;
    }
    ASSERT_GT(last, 0);
    EXPECT_TRUE(w.VolumeSlider()->isEnabled());
    releaseAndSettle();
    EXPECT_EQ(late.calls(), (QStringList{"SetVolume 100", "SetVolume " + QString::number(last)}));
}

TEST_F(PreviewWork, PositionMovesSendOnlyTheLatestAndThePollResumesAfterIt) {
    MainWindow& w = *window;
    w.setPreviewPlaying(true);
    w.PreviewTimer()->Start(QStringLiteral("id0"), b.device);
    const int width = w.PositionSlider()->width();
    holdWhile([&] { press("PositionSlider_MouseDown", width / 2); });
    expectLoopTicks();
    // The poll waits while the positions are on their way, so it cannot move the bar back;
    // the moves still count.
    EXPECT_EQ(w.PreviewTimer()->mode(), AppTimer::ModeOff);
    for (const int x : {width / 4, width / 10 * 6, width / 5}) {
        press("PositionSlider_MouseDrag", x);
        EXPECT_EQ(w.PositionSlider()->Value(), PreviewControls::positionValue(x, width));
    }
    EXPECT_EQ(w.PreviewTimer()->mode(), AppTimer::ModeOff);
    releaseAndSettle();
    const auto percentAt = [&](int x) {
        return QString::number(PreviewControls::positionPercent(PreviewControls::positionValue(x, width)));
    };
    EXPECT_EQ(late.calls(),
              (QStringList{"SetTrackPosition " + percentAt(width / 2), "SetTrackPosition " + percentAt(width / 5)}));
    EXPECT_EQ(w.PreviewTimer()->mode(), AppTimer::ModeMultiple);
    w.PreviewTimer()->Stop();
    w.PreviewTimer()->waitForPoll();
    w.setPreviewPlaying(false);
}

TEST_F(PreviewWork, APlayAskedDuringALibraryReadWaitsForItAndNamesTheSourceItFound) {
    MainWindow& w = *window;
    bridge->device = b.device;
    holdWhile([&] { w.queueLibraryWork(QStringLiteral("read"), [this] { bridge->LibraryData_get(); }, {}); });
    for (QWidget* held : previewControls()) EXPECT_FALSE(held->isEnabled()) << held->objectName().toStdString();
    // Space is no control: its play queues behind the read.
    w.ContentView()->selectRow(2);
    w.Event_KeyDown(QStringLiteral(" "));
    expectLoopTicks();
    EXPECT_EQ(late.calls(), QStringList{"library read"});
    releaseAndSettle();
    EXPECT_EQ(late.calls(), (QStringList{"library read", "playTrack 88|id2"}));
    EXPECT_TRUE(w.PreviewPlaying());
    for (QWidget* back : previewControls()) EXPECT_TRUE(back->isEnabled()) << back->objectName().toStdString();
}
