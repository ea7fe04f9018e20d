// The tools window: prefix counts and their labels, the confirmed removals, closing.
#include <gtest/gtest.h>

#include <QCloseEvent>
#include <QFile>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include "core/App.h"
#include "core/AppConstants.h"
#include "core/Globals.h"
#include "core/Logger.h"
#include "devices/MediaDevice.h"
#include "itunes/ITunesBridge.h"
#include "support/TestEnv.h"
#include "ui/widgets/WindowRegistry.h"
#include "ui/windows/ToolsWindow.h"

namespace {

// A stand-in library answering as the bridge does, recording every question.
struct FakeLibrary {
    // One text per call, the verb followed by the prefix, so a count asked with an empty prefix is
    // recorded as "count " with its trailing space.
    QStringList calls;
    // A text, because playlistsByPrefix answers with one: a number for a count, or "false" when
    // the count failed.
    QString countReply = "2";
    // An empty optional stands for a count that could not be read, which is different from a count
    // of 0.
    std::optional<int> disconnected = 4;
    bool removedDisconnected = false;
    QStringList removedPrefixes;
    QStringList questions;
    bool answerOk = false;
    std::function<void()> whileAsked;  // runs while the question stands

    // The links capture this object by address, so it must live as long as they are set. Assigning
    // a new FakeLibrary to the same variable keeps the address: links made earlier then act on the
    // fresh values.
    ToolsWindowLinks links() {
        ToolsWindowLinks l;
        l.countDisconnected = [this] {
            calls << "count disconnected";
            return disconnected;
        };
        l.removeDisconnected = [this] {
            calls << "remove disconnected";
            removedDisconnected = true;
            return true;
        };
        l.playlistsByPrefix = [this](const QString& prefix, bool countOnly) {
            calls << (countOnly ? "count " : "remove ") + prefix;
            // A count returns here, so removedPrefixes holds real removals and nothing else.
            if (countOnly) return countReply;
            removedPrefixes << prefix;
            return QStringLiteral("true");
        };
        l.confirm = [this](QWidget*, const QString& question) {
            questions << question;
            // Runs after the question is recorded and before the answer goes back, so a change
            // made here falls between the count named in the question and whatever the window does
            // on OK.
            if (whileAsked) whileAsked();
            return answerOk;
        };
        return l;
    }
};

// A bridge that answers prefix counts without iTunes.
class PrefixBridge : public ITunesBridge {
public:
    PrefixBridge() : ITunesBridge(DeviceLayer::program()) {}
    QStringList calls;
    QString Playlists_removeByPrefix(const QString& prefix, bool countOnly) override {
        // Records in the same form as FakeLibrary, so both kinds of call list are compared with
        // the same texts. The count of 7 differs from FakeLibrary's default of 2, which shows
        // which of the two answered.
        calls << (countOnly ? "count " : "remove ") + prefix;
        return countOnly ? QStringLiteral("7") : QStringLiteral("true");
    }
};

// Gives the tests a library of canned answers, a log file of their own and a named device. The
// device is not selected here: a test that wants the prefix field refilled selects it itself.
class ToolsWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        logFile_ = TestEnv::freshFolder("toolslog").child("log.txt");
        TestEnv::constants().logFile = logFile_;
        Logger::setOnlineCheck([] { return false; });
        ToolsWindow::setLinks(library_.links());
        device_ = std::make_shared<MediaDevice>(DeviceLayer::program());
        device_->setDeviceName("Zoe's iPhone");
    }
    // The links are static and point into library_, which dies with this fixture, so they are
    // emptied first. The quitting flag is global too and would let later windows really close.
    void TearDown() override {
        ToolsWindow::setLinks({});
        Globals::setSelectedDevice(nullptr);
        App::Quitting.resetForTests();
    }
    // Answers an empty text when the file cannot be opened, so a check for a missing line also
    // passes when nothing was ever logged.
    QString log() const {
        QFile f(logFile_.posixPath());
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
    }
    FakeLibrary library_;
    FolderItem logFile_;
    std::shared_ptr<MediaDevice> device_;
};

}  // namespace

// A reply of "false" has to look like a count of 0 with the button off. The reply "1" is the one
// case with singular wording.
TEST_F(ToolsWindowTest, CountRepliesSetTheLabelsAndTheRemoveButton) {
    struct Case {
        QString reply, shown, text;
        bool enabled;
    };
    const Case cases[] = {
        {"3", "3", "playlists match the prefix above and are ready to be removed.", true},
        {"1", "1", "playlist matches the prefix above and is ready to be removed.", true},
        {"0", "0", "playlists match the prefix above and are ready to be removed.", false},
        {"false", "0", "playlists match the prefix above and are ready to be removed.", false},
    };
    ToolsWindow w;
    w.PrefixField->setText("Road");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reply.toStdString());
        // Changed after the text was set, so the explicit recount below is what brings the new
        // reply to the labels.
        library_.countReply = c.reply;
        w.CountPrefixPlaylists();
        EXPECT_EQ(w.MatchCountLabel->text(), c.shown);
        EXPECT_EQ(w.MatchTextLabel->text(), c.text);
        EXPECT_EQ(w.RemoveByPrefixButton->isEnabled(), c.enabled);
    }
}

TEST_F(ToolsWindowTest, EmptyFieldIsRefilledWithTheDeviceNameAndCountedOnce) {
    ToolsWindow w;
    w.CountPrefixPlaylists();  // no device: stays empty
    EXPECT_EQ(w.PrefixField->text(), "");
    // One call with nothing after the verb: without a device the empty prefix is still passed to
    // the link once.
    EXPECT_EQ(library_.calls, QStringList({"count "}));

    library_.calls.clear();
    Globals::setSelectedDevice(device_);
    w.CountPrefixPlaylists();
    EXPECT_EQ(w.PrefixField->text(), "Zoe's iPhone");
    EXPECT_EQ(library_.calls, QStringList({"count Zoe's iPhone"}));

    // each keystroke counts once; deleting everything refills at once
    library_.calls.clear();
    w.PrefixField->setText("Zo");
    // Emptying the field puts the device name back, and the list below has no "count " entry: the
    // passing empty state is not counted, just the refilled text.
    w.PrefixField->clear();
    EXPECT_EQ(library_.calls, QStringList({"count Zo", "count Zoe's iPhone"}));
    EXPECT_EQ(w.PrefixField->text(), "Zoe's iPhone");
}

// The button was enabled by an earlier count, which may be out of date by the time it is pressed.
// The press must therefore count anew, and ask only if that count is a number above 0.
TEST_F(ToolsWindowTest, RemovingByPrefixCountsAgainAndAsksFirst) {
    struct Case {
        const char* name;
        QString countAtRemove;
        bool ok;
        bool removed;
        bool visibleAfter;
        const char* logged;
    };
    const Case cases[] = {
        {"cancel", "2", false, false, true, nullptr},
        {"ok", "2", true, true, false, nullptr},
        {"count fails", "false", true, false, true, "The playlists could not be counted, so none were removed."},
        {"nothing left", "0", true, false, true, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        logFile_ = TestEnv::freshFolder("toolslog").child("log.txt");
        TestEnv::constants().logFile = logFile_;
        library_ = FakeLibrary();
        ToolsWindow::setLinks(library_.links());
        ToolsWindow w;
        // The percent sign checks that the prefix reaches both the question and the removal
        // unchanged. Setting the text also counts with the default reply "2", which enables the
        // button.
        w.PrefixField->setText("50% Mix");
        w.show();
        ASSERT_TRUE(w.RemoveByPrefixButton->isEnabled());
        // Swapped in after the button was enabled, so the press meets a different answer from the
        // one on the label: with "0" or "false" no question may follow.
        library_.countReply = c.countAtRemove;
        library_.answerOk = c.ok;
        // Drops the counts made by typing, so the first entry checked below is the one made by the
        // press. value(0) gives an empty text, not a crash, if there was none.
        library_.calls.clear();
        QTest::mouseClick(w.RemoveByPrefixButton, Qt::LeftButton);
        EXPECT_EQ(library_.calls.value(0), "count 50% Mix");
        EXPECT_EQ(library_.removedPrefixes, c.removed ? QStringList({"50% Mix"}) : QStringList());
        EXPECT_EQ(w.isVisible(), c.visibleAfter);
        if (c.countAtRemove == "2") {
            ASSERT_EQ(library_.questions.size(), 1);
            EXPECT_TRUE(library_.questions[0].startsWith("Remove 2 playlists starting with \"50% Mix\" from iTunes?"))
                << library_.questions[0].toStdString();
        } else {
            EXPECT_TRUE(library_.questions.isEmpty());
        }
        if (c.logged) { EXPECT_TRUE(log().contains(c.logged)); }
    }
}

// The disconnected items have no label showing their number beforehand, so the question is where
// the user first sees it. An unreadable count must end in a log line, with no question and nothing
// removed.
TEST_F(ToolsWindowTest, RemovingDisconnectedItemsCountsAndAsksFirst) {
    struct Case {
        const char* name;
        std::optional<int> count;
        bool ok;
        bool removed;
        const char* question;
        const char* logged;
    };
    const Case cases[] = {
        {"cancel", 4, false, false, "Remove 4 disconnected media items from iTunes?", nullptr},
        {"ok", 1, true, true, "Remove 1 disconnected media item from iTunes?", "Removing disconnected media items..."},
        {"count fails", std::nullopt, true, false, nullptr,
         "The disconnected media items could not be counted, so none were removed."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case needs a log of its own: "ok" writes the "Removing" line, and the next case,
        // "count fails", checks that this line is absent.
        logFile_ = TestEnv::freshFolder("toolslog").child("log.txt");
        TestEnv::constants().logFile = logFile_;
        library_ = FakeLibrary();
        library_.disconnected = c.count;
        library_.answerOk = c.ok;
        ToolsWindow::setLinks(library_.links());
        ToolsWindow w;
        w.show();
        QTest::mouseClick(w.RemoveDisconnectedButton, Qt::LeftButton);
        EXPECT_EQ(library_.removedDisconnected, c.removed);
        // The window hides after a removal and stays open in the other cases, so the user can try
        // again.
        EXPECT_EQ(w.isVisible(), !c.removed);
        // A null question means that none may be asked at all, even though the answer prepared for
        // that case is OK.
        if (c.question) {
            ASSERT_EQ(library_.questions.size(), 1);
            EXPECT_TRUE(library_.questions[0].startsWith(c.question)) << library_.questions[0].toStdString();
        } else {
            EXPECT_TRUE(library_.questions.isEmpty());
        }
        if (c.logged) { EXPECT_TRUE(log().contains(c.logged)); }
        if (!c.removed) { EXPECT_FALSE(log().contains("Removing disconnected media items...")); }
    }
}

// Confirming agrees to the number in the question, so the window has to count again after the OK
// and give up if the number differs. Here 4 items become 900 or unreadable, and 2 playlists become
// 3.
TEST_F(ToolsWindowTest, ACountThatChangesWhileAskedRemovesNothing) {
    struct Case {
        const char* name;
        std::function<void(ToolsWindow&)> press;
        std::function<void()> change;
        const char* logged;
    };
    const Case cases[] = {
        {"disconnected: a disk unmounted meanwhile",
         [](ToolsWindow& w) { QTest::mouseClick(w.RemoveDisconnectedButton, Qt::LeftButton); },
         [this] { library_.disconnected = 900; },
         "The number of disconnected media items changed while you were asked, so none were removed."},
        {"disconnected: iTunes gone meanwhile",
         [](ToolsWindow& w) { QTest::mouseClick(w.RemoveDisconnectedButton, Qt::LeftButton); },
         [this] { library_.disconnected = std::nullopt; },
         "The number of disconnected media items changed while you were asked, so none were removed."},
        {"prefix: a playlist added meanwhile",
         [](ToolsWindow& w) { QTest::mouseClick(w.RemoveByPrefixButton, Qt::LeftButton); },
         [this] { library_.countReply = "3"; },
         "The number of matching playlists changed while you were asked, so none were removed."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        logFile_ = TestEnv::freshFolder("toolslog").child("log.txt");
        TestEnv::constants().logFile = logFile_;
        library_ = FakeLibrary();
        // The answer is OK in each case, so the second count is the one thing left that can stop
        // the removal.
        library_.answerOk = true;
        // Set after library_ was replaced, since the assignment above would have wiped it.
        library_.whileAsked = c.change;
        ToolsWindow::setLinks(library_.links());
        ToolsWindow w;
        // Needed by the prefix case, whose button is disabled until a count above 0 arrives; the
        // disconnected cases ignore the field.
        w.PrefixField->setText("Road");
        w.show();
        c.press(w);
        EXPECT_EQ(library_.questions.size(), 1);
        EXPECT_FALSE(library_.removedDisconnected);
        EXPECT_TRUE(library_.removedPrefixes.isEmpty());
        EXPECT_TRUE(w.isVisible());
        EXPECT_TRUE(log().contains(c.logged)) << log().toStdString();
        EXPECT_FALSE(log().contains("Removing disconnected media items..."));
    }
}

// The same window is shown again for each way of closing, which works because closing hides it
// without destroying it.
TEST_F(ToolsWindowTest, EveryCloseHidesAndOnlyTheQuitGoesThrough) {
    ToolsWindow w;
    const std::pair<const char*, std::function<void()>> closers[] = {
        {"Close button", [&] { QTest::mouseClick(w.CloseButton, Qt::LeftButton); }},
        {"Ctrl+W", [&] { QTest::keyClick(&w, Qt::Key_W, Qt::ControlModifier); }},
        {"Ctrl+Shift+W", [&] { QTest::keyClick(&w, Qt::Key_W, Qt::ControlModifier | Qt::ShiftModifier); }},
        {"Return in the field", [&] { QTest::keyClick(w.PrefixField, Qt::Key_Return); }},
        {"close()", [&] { w.close(); }},
    };
    for (const auto& [name, closeIt] : closers) {
        SCOPED_TRACE(name);
        w.show();
        // Key events and focus depend on the active window, so it is activated before the shortcut
        // and Return cases.
        QApplication::setActiveWindow(&w);
        w.PrefixField->setFocus();
        closeIt();
        EXPECT_FALSE(w.isVisible());
    }
    // A close event starts out accepted, so finding it not accepted proves that the window refused
    // it.
    QCloseEvent refused;
    QApplication::sendEvent(&w, &refused);
    EXPECT_FALSE(refused.isAccepted());
    // With the flag set, the same window must let the event through, or it would hold up the quit.
    // TearDown resets the flag.
    App::Quitting.set();
    QCloseEvent quitting;
    QApplication::sendEvent(&w, &quitting);
    EXPECT_TRUE(quitting.isAccepted());
}

TEST_F(ToolsWindowTest, RegisteredWindowIsHiddenAndCountsByName) {
    WindowRegistry::resetForTests();
    // Replaces the fake links from SetUp with the bridge's, which is why the fake library is
    // linked again further down.
    registerToolsWindow();
    std::unique_ptr<QWidget> window(WindowRegistry::create(WindowRegistry::ToolsWindow));
    auto* tools = qobject_cast<ToolsWindow*>(window.get());
    ASSERT_NE(tools, nullptr);
    EXPECT_FALSE(tools->isVisible());
    EXPECT_EQ(tools->windowTitle(), "Tools");

    // Registering links the window to the run's bridge; without one nothing is counted.
    tools->PrefixField->setText("Road");
    EXPECT_EQ(tools->MatchCountLabel->text(), "0");
    auto bridge = std::make_shared<PrefixBridge>();
    Globals::setITunes(bridge);
    // Called by name through Qt's meta-object system, which answers false if the method is renamed
    // or no longer invokable.
    ASSERT_TRUE(QMetaObject::invokeMethod(tools, "CountPrefixPlaylists"));
    EXPECT_EQ(bridge->calls, QStringList({"count Road"}));
    EXPECT_EQ(tools->MatchCountLabel->text(), "7");
    // The global would otherwise keep this test's bridge for the tests that follow.
    Globals::setITunes(nullptr);

    ToolsWindow::setLinks(library_.links());
    library_.calls.clear();
    tools->PrefixField->clear();
    ASSERT_TRUE(QMetaObject::invokeMethod(tools, "CountPrefixPlaylists"));
    EXPECT_EQ(library_.calls, QStringList({"count ", "count "}));  // the clearing counted too
    WindowRegistry::resetForTests();
}
