// Help files, the help tag beside the pointer and the startup guide.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QTextEdit>

#include "core/AppConstants.h"
#include "core/FileStringUtils.h"
#include "core/MessageViews.h"
#include "support/TestEnv.h"
#include "ui/MainWindowTestSupport.h"
#include "ui/main/FormControls.h"
#include "ui/main/MainWindow.h"
#include "ui/widgets/WindowPictures.h"
#include "ui/widgets/WindowRegistry.h"
#include "ui/windows/HelpTagWindow.h"

#include <QTextFrame>
#include "ui/windows/RtfReader.h"
#include "ui/windows/StartupHelpWindow.h"

namespace {

// Wrapped height and line height as a test sets them; records the last question.
struct FakeMeasurer : TextMeasurer {
    // The answers a test wants back. Tests change them through measurer_ after SetUp has installed
    // the object.
    int wrapped = 80;
    int line = 16;
    mutable QString text, font;
    mutable int width = 0, size = 0;
    // Starts as true so that a later check for false also shows that wrappedHeight was called. The
    // recording fields are mutable because the overridden method is const.
    mutable bool bold = true;
    int wrappedHeight(const QString& t, int w, const QString& f, int s, bool b) const override {
        text = t;
        width = w;
        font = f;
        size = s;
        bold = b;
        return wrapped;
    }
    int lineHeight(const QString&, int, bool) const override { return line; }
};

// The first character is Times at \fs20 and the rest is Courier at \fs26. RTF counts font sizes in
// half points, so that is 10 and then 13 points. A reader that took its font from the first
// character would give a different answer.
const QString kTopicRtf = R"({\rtf1{\fonttbl\f0 Courier;\f1 Times;}\f1\fs20 H\f0\fs26 elp for #AppName#.})";

class HelpWindows : public ::testing::Test {
protected:
    void SetUp() override {
        resources_ = TestEnv::freshFolder("resources");
        QDir().mkpath(resources_.posixPath() + "/HelpTags");
        AppResources::setRoot(resources_.posixPath());
        // A null QString is still a value, so the override is in force with no language word.
        // TearDown passes std::nullopt instead, which removes the override.
        HelpFiles::setLanguageOverride(QString());
        logFile_ = TestEnv::freshFolder("helplog").child("log.txt");
        TestEnv::constants().logFile = logFile_;
        measurer_ = std::make_shared<FakeMeasurer>();
        FileStringUtils::setTextMeasurer(measurer_);
        // The lambda reads pointer_ at each call, so a test moves the pointer by assigning that
        // field. It captures the fixture, which is why TearDown must replace the source before the
        // fixture is destroyed.
        HelpTagWindow::setPointerSource([this] { return pointer_; });
    }
    void TearDown() override {
        AppResources::setRoot(QString());
        HelpFiles::setLanguageOverride(std::nullopt);
        FileStringUtils::setTextMeasurer(nullptr);
        HelpTagWindow::setPointerSource({});
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    QString helpPath(const QString& name) const { return resources_.posixPath() + "/HelpTags/" + name; }
    // Writes the content as Latin-1, so it must hold no character outside that set. Leaving the
    // function closes the file, so the code under test can read it straight away. A failed
    // assertion here ends only this helper, and the calling test runs on.
    void put(const QString& name, const QString& content) {
        QFile f(helpPath(name));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(content.toLatin1());
    }
    // A log file that can't be opened reads as an empty string, so comparing with QString() passes
    // both when no file was written and when the file is empty.
    QString log() const {
        QFile f(logFile_.posixPath());
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
    }
    // Delivers only the pending deferred deletions, so a tag that has asked to be deleted is gone
    // on return and its QPointer reads null.
    static void settle() { QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); }
    // The result is a QPointer because the tag can delete itself. Callers must test it before use,
    // and it turns null instead of dangling.
    QPointer<HelpTagWindow> showTag(int width, const QString& topic, int extra = 0) {
        QPointer<HelpTagWindow> tag = new HelpTagWindow();
        tag->ShowHelpTag(width, topic, extra, QString());
        return tag;
    }

    FolderItem resources_;
    FolderItem logFile_;
    std::shared_ptr<FakeMeasurer> measurer_;
    QPoint pointer_{100, 500};
};

}  // namespace

TEST_F(HelpWindows, LanguageFileThenEnglishFallback) {
    struct Case {
        const char* name;
        QString language;
        QStringList present;
        QString expected;  // the file read; empty: none
        QString reported;  // the missing file named
    };
    const Case cases[] = {
        {"no language word, own file", "", {"T_.rtf", "T_english.rtf"}, "T_.rtf", ""},
        {"no language word, English only", "", {"T_english.rtf"}, "T_english.rtf", ""},
        {"english", "english", {"T_english.rtf"}, "T_english.rtf", ""},
        {"german present", "german", {"T_german.rtf", "T_english.rtf"}, "T_german.rtf", ""},
        {"german absent", "german", {"T_english.rtf"}, "T_english.rtf", ""},
        {"nothing", "german", {"T_german2.rtf"}, "", "T_english.rtf"},
        {"nothing without language", "", {}, "", "T_english.rtf"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from an empty folder. Otherwise the T_.rtf of the first case would
        // still be found in the second, which expects the English file.
        QDir(helpPath("")).removeRecursively();
        QDir().mkpath(helpPath(""));
        for (const QString& f : c.present) put(f, "x");
        const HelpFiles::Located found = HelpFiles::locate("T_", c.language);
        EXPECT_TRUE(found.named);
        EXPECT_EQ(found.exists, !c.expected.isEmpty());
        // When neither file exists, the path still names the English one, so that a caller can
        // report it.
        EXPECT_EQ(found.path, helpPath(c.expected.isEmpty() ? c.reported : c.expected));
    }
    // An empty topic or one that climbs out of the folder gives no name at all. That differs from
    // a missing file, which is named but doesn't exist.
    EXPECT_FALSE(HelpFiles::locate("../T_", "").named);
    EXPECT_FALSE(HelpFiles::locate("", "english").named);
}

TEST_F(HelpWindows, TagIsSizedFromTheSecondCharacterAndPlacedAtThePointer) {
    put("LogView_english.rtf", kTopicRtf);
    struct Case {
        const char* name;
        int wrapped, line, extra;
        QPoint pointer;
        QSize size;
        QPoint position;
    };
    // The measured height becomes whole lines plus one: 80 / 16 is 5, so 6 lines of 16 make 96,
    // and 18 more make 114. With 44 / 20 the 2 becomes 3 lines, 60 + 18 = 78. One line of 14 would
    // give 32, so the minimum of 64 applies. The left edge is 10 left of the pointer and the
    // bottom edge 10 below it: 500 - 114 + 10 = 396.
    const Case cases[] = {
        // The text keeps 10 pixels from the border all round: 18 more than it measures.
        {"five whole lines gain one", 80, 16, 0, {100, 500}, {250, 114}, {90, 396}},
        {"extra height", 80, 16, 20, {100, 500}, {250, 134}, {90, 376}},
        {"sixty high", 44, 20, 0, {100, 500}, {250, 78}, {90, 432}},
        {"seventy-five high", 70, 25, 0, {100, 500}, {250, 93}, {90, 417}},
        {"one line keeps the minimum", 10, 14, 0, {300, 300}, {250, 64}, {290, 246}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        measurer_->wrapped = c.wrapped;
        measurer_->line = c.line;
        pointer_ = c.pointer;
        QPointer<HelpTagWindow> tag = showTag(250, "LogView_", c.extra);
        ASSERT_TRUE(tag);
        EXPECT_TRUE(tag->isVisible());
        EXPECT_EQ(tag->size(), c.size);
        EXPECT_EQ(tag->pos(), c.position);
        EXPECT_EQ(measurer_->width, 230);  // the width the text wraps at, inside its margins
        // Every side of the text stands 10 pixels from the border.
        const QTextFrameFormat margins = tag->tagText()->document()->rootFrame()->frameFormat();
        // The distance to the border is the widget's offset plus the document's margin. On the
        // right, an area starting at 10 and 239 wide ends 1 pixel short of 250, so the margin
        // there must supply 9. QRect::right() and bottom() name the last pixel inside, hence the +
        // 1.
        const QRect area = tag->tagText()->geometry();
        EXPECT_EQ(area.left() + margins.leftMargin(), 10);
        EXPECT_EQ(area.top() + margins.topMargin(), 10);
        EXPECT_EQ(c.size.width() - (area.right() + 1) + margins.rightMargin(), 10);
        EXPECT_EQ(c.size.height() - (area.bottom() + 1) + margins.bottomMargin(), 10);
        EXPECT_EQ(tag->tagText()->geometry(), QRect(10, 1, 239, c.size.height() - 2));
        EXPECT_EQ(tag->borderText()->geometry(), QRect(QPoint(0, 0), c.size));
        // Courier at 13 is the format of the second character in kTopicRtf, and not that of the
        // leading H.
        EXPECT_EQ(measurer_->font, "Courier");
        EXPECT_EQ(measurer_->size, 13);
        EXPECT_FALSE(measurer_->bold);
        EXPECT_EQ(measurer_->text, "Help for " + TestEnv::constants().appName + ".");
        tag->hide();
    }
    EXPECT_EQ(log(), QString());
}

TEST_F(HelpWindows, TagHidesAndGoesOnClickAndDeactivationAndKeepsClearOfTheTopLeft) {
    put("LogView_english.rtf", kTopicRtf);
    measurer_->wrapped = 44;
    measurer_->line = 20;

    // Close to the top left corner the usual placing goes off the screen: 5 - 10 = -5 and 30 - 78
    // + 10 = -38.
    pointer_ = QPoint(5, 30);
    QPointer<HelpTagWindow> tag = showTag(250, "LogView_");
    ASSERT_TRUE(tag);
    EXPECT_EQ(tag->pos(), QPoint(-5, -38));  // 78 high: 60 of text and its margins
    // The events are sent directly, so the result doesn't depend on the window system giving the
    // tag focus. Activation is what moves the tag to 10, 53; showing it alone leaves the negative
    // position.
    QEvent activate(QEvent::WindowActivate);
    QApplication::sendEvent(tag, &activate);
    EXPECT_EQ(tag->pos(), QPoint(10, 53));
    QEvent deactivate(QEvent::WindowDeactivate);
    QApplication::sendEvent(tag, &deactivate);
    EXPECT_FALSE(tag->isVisible());
    settle();
    EXPECT_TRUE(tag.isNull());

    pointer_ = QPoint(400, 400);
    // The text and the border are separate widgets that together cover the tag, so each has to
    // react to a click by itself.
    for (auto area : {&HelpTagWindow::tagText, &HelpTagWindow::borderText}) {
        QPointer<HelpTagWindow> clicked = showTag(250, "LogView_");
        ASSERT_TRUE(clicked);
        // The click goes to the viewport because a QTextEdit, like other scroll areas, receives
        // its mouse events there.
        QTest::mouseClick((clicked->*area)()->viewport(), Qt::LeftButton, {}, QPoint(20, 5));
        EXPECT_FALSE(clicked->isVisible());
        // The hidden tag can still be read here, since its deletion waits until settle().
        EXPECT_FALSE((clicked->*area)()->textCursor().hasSelection());
        settle();
        EXPECT_TRUE(clicked.isNull());
    }
}

TEST_F(HelpWindows, MissingOrUnreadableTopicIsLoggedAndNoTagShows) {
    struct Case {
        const char* name;
        std::function<void()> prepare;
    };
    // The order matters, because the folder isn't emptied between these cases: the second leaves
    // an entry behind that would spoil the first. A folder bearing the file's name exists as a
    // path but can't be opened for reading.
    const Case cases[] = {
        {"missing", [] {}},
        {"unreadable", [this] { QDir().mkpath(helpPath("TransferButton_english.rtf")); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new log for each case keeps the first case's message from satisfying the second. The
        // constant is set along with the field because the program writes through one and log()
        // reads through the other.
        logFile_ = TestEnv::freshFolder(QString("log-") + c.name).child("log.txt");
        TestEnv::constants().logFile = logFile_;
        HelpFiles::setLanguageOverride(QString("german"));
        c.prepare();
        QPointer<HelpTagWindow> tag = showTag(400, "TransferButton_");
        // The tag may already be gone or may still await deletion, and both are accepted. Only a
        // visible one fails.
        EXPECT_FALSE(tag && tag->isVisible());
        settle();
        EXPECT_TRUE(tag.isNull());
        EXPECT_TRUE(log().contains("Help file wasn't found at: " + helpPath("TransferButton_english.rtf"))) << log().toStdString();
    }
}

TEST_F(HelpWindows, EveryTopicAndTheGuideAreCompiledInAndRead) {
    // With no root set, the files come from the compiled-in resources, as the ":/Resources" path
    // below confirms.
    AppResources::setRoot(QString());
    HelpFiles::setLanguageOverride(std::nullopt);  // the user's language; English texts have no word
    ASSERT_EQ(HelpFiles::topics().size(), 13u);
    std::vector<QString> topics;
    for (const auto& t : HelpFiles::topics()) topics.push_back(QString::fromLatin1(t.topic));
    // The guide isn't among the 13 topics, so it is added by hand and 14 files are read.
    topics.push_back("StartupHelp_");
    for (const QString& topic : topics) {
        SCOPED_TRACE(topic.toStdString());
        const HelpFiles::Located found = HelpFiles::locate(topic, HelpFiles::languageSuffix());
        ASSERT_TRUE(found.exists);
        EXPECT_EQ(found.path, ":/Resources/HelpTags/" + topic + "english.rtf");
        const std::optional<QString> rtf = HelpFiles::readExpanded(found.path);
        ASSERT_TRUE(rtf);
        QTextEdit area;
        RtfReader::read(*rtf, area.document());
        const QString shown = area.toPlainText();
        // An empty text would pass all the leftover checks below, so a minimum length is required
        // first.
        EXPECT_GT(shown.size(), 40);
        for (const char* leftover : {"\\", "{", "}", "#AppName#", "Ferrylark help texts"})
            EXPECT_FALSE(shown.contains(leftover)) << leftover << " in " << shown.toStdString();
    }
    int shownTopics = 0;
    for (const auto& t : HelpFiles::topics()) {
        QPointer<HelpTagWindow> tag = showTag(t.width, t.topic);
        // Adds 1 only for a tag that exists, is visible and has the width listed for its topic. A
        // null tag stops the expression before it is used.
        shownTopics += tag && tag->isVisible() && tag->width() == t.width;
        if (tag) tag->hide();
    }
    EXPECT_EQ(shownTopics, 13);
}

TEST_F(HelpWindows, StartupGuideLoadsAtCreationOrKeepsTextMissing) {
    struct Case {
        const char* name;
        std::function<void()> prepare;
        QString expected;  // empty: "Text missing!" and a log line
    };
    const QString appName = TestEnv::constants().appName;
    // The first case shows that #AppName# is replaced while #DeviceName# stays as written. The
    // space after a control word such as \rtf1 or \par belongs to that word, so it is absent from
    // the expected text.
    const Case cases[] = {
        {"language file", [this] { put("StartupHelp_german.rtf", R"({\rtf1 Hallo #AppName# und #DeviceName#})"); },
         "Hallo " + appName + " und #DeviceName#"},
        {"english fallback", [this] { put("StartupHelp_english.rtf", R"({\rtf1 Hi\par there})"); }, "Hi\nthere"},
        {"missing", [] {}, ""},
        {"unreadable", [this] { QDir().mkpath(helpPath("StartupHelp_english.rtf")); }, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Without this, the German file of the first case would be chosen again in the English
        // fallback case.
        QDir(helpPath("")).removeRecursively();
        QDir().mkpath(helpPath(""));
        logFile_ = TestEnv::freshFolder(QString("log-") + c.name).child("log.txt");
        TestEnv::constants().logFile = logFile_;
        HelpFiles::setLanguageOverride(QString("german"));
        // Must run before the window is constructed, because the guide is read during
        // construction.
        c.prepare();
        StartupHelpWindow window;
        EXPECT_FALSE(window.isVisible());
        if (c.expected.isEmpty()) {
            EXPECT_EQ(window.StartupHelpText()->toPlainText(), "Text missing!");
            EXPECT_TRUE(log().contains("Help file StartupHelp wasn't found at: " + helpPath("StartupHelp_english.rtf")));
        } else {
            EXPECT_EQ(window.StartupHelpText()->toPlainText(), c.expected);
            EXPECT_EQ(log(), QString());
        }
    }
}

TEST_F(HelpWindows, ReturnPressesUnderstoodWhichOnlyHides) {
    StartupHelpWindow window;
    EXPECT_EQ(window.size(), QSize(678, 467));
    EXPECT_EQ(window.UnderstoodButton()->text(), "Understood!");
    window.show();
    ASSERT_TRUE(window.isVisible());
    // The key is sent to the window and not to the button, so this covers the button's role as the
    // default one.
    QTest::keyClick(&window, Qt::Key_Return);
    EXPECT_FALSE(window.isVisible());
    // Showing the same object again proves that the button hid the window without destroying it.
    window.show();
    EXPECT_TRUE(window.isVisible());
    QTest::mouseClick(window.UnderstoodButton(), Qt::LeftButton);
    EXPECT_FALSE(window.isVisible());
    // This test puts no guide in the folder, so the window holds the replacement text throughout.
    EXPECT_EQ(window.StartupHelpText()->toPlainText(), "Text missing!");
}

TEST_F(HelpWindows, RegisteredGuideIsMadeHiddenWithItsText) {
    // The file has to exist before create() is called, since the window takes its text as it is
    // made.
    put("StartupHelp_english.rtf", R"({\rtf1 Guide})");
    WindowRegistry::resetForTests();
    registerStartupHelpWindow();
    // The caller owns the created window, and the unique_ptr deletes it at the end of the test.
    std::unique_ptr<QWidget> window(WindowRegistry::create(WindowRegistry::StartupHelpWindow));
    auto* guide = qobject_cast<StartupHelpWindow*>(window.get());
    ASSERT_NE(guide, nullptr);
    EXPECT_FALSE(guide->isVisible());
    EXPECT_EQ(guide->StartupHelpText()->toPlainText(), "Guide");
    // The registry and the opener are static and outlive this test, so both are cleared for the
    // tests that follow.
    WindowRegistry::resetForTests();
    MainWindow::setHelpTagOpener({});
}

// The main window's help buttons show the help tag of their own topic at their width.
class MainWindowHelp : public mainwindowtest::WindowFixture {
protected:
    void SetUp() override {
        WindowFixture::SetUp();
        HelpTagWindow::setPointerSource([] { return QPoint(300, 400); });
    }
    // Tags are hidden and pending deletions delivered before the base fixture is taken down, so
    // that no tag stays on screen into the next test.
    void TearDown() override {
        for (HelpTagWindow* tag : shownTags()) tag->hide();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        HelpTagWindow::setPointerSource({});
        WindowFixture::TearDown();
    }
    // A button click hands no tag back to the test, so visible tags are looked up among the
    // application's top level windows. The pointers are good only until the deferred deletions are
    // delivered.
    static QList<HelpTagWindow*> shownTags() {
        QList<HelpTagWindow*> tags;
        for (QWidget* top : QApplication::topLevelWidgets())
            if (auto* tag = qobject_cast<HelpTagWindow*>(top); tag && tag->isVisible()) tags << tag;
        return tags;
    }
};

TEST_F(MainWindowHelp, HelpButtonsShowTheTagOfTheirTopic) {
    MainWindow w;
    w.show();
    struct Case {
        const char* button;
        const char* topic;
        int width;
    };
    const Case cases[] = {
        {"ButtonEjectiPodHelpButton", "ButtonEjectiPod_", 310},
        {"ButtonTurnOffiTunesSyncHelpButton", "ButtonTurnOffiTunesSync_", 370},
        {"TransferOnlyMissingItemsHelpButton", "TransferOnlyMissingItems_", 420},
        {"TransferButtonHelpButton", "TransferButton_", 400},
        {"TransferTargetHelpButton", "TransferTarget_", 400},
        {"ShowSmartPlaylistsHelpButton", "ShowSmartPlaylists_", 250},
        {"PlaylistPrefixHelpButton", "PlaylistPrefix_", 400},
        {"ContentViewHelpButton", "ContentView_", 400},
        {"CategoryViewHelpButton", "CategoryView_", 520},
        {"LogViewHelpButton", "LogView_", 250},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.button);
        // The expected text is read from the topic's own file with the same reader. The comparison
        // therefore shows that the button opens the right topic, not that the reader is correct.
        const HelpFiles::Located file = HelpFiles::locate(QLatin1String(c.topic), HelpFiles::languageSuffix());
        ASSERT_TRUE(file.exists);
        const std::optional<QString> rtf = HelpFiles::readExpanded(file.path);
        ASSERT_TRUE(rtf);
        QTextEdit expected;
        RtfReader::read(*rtf, expected.document());

        auto* button = qobject_cast<HelpButton*>(w.control(QLatin1String(c.button)));
        ASSERT_NE(button, nullptr);
        button->click();
        const QList<HelpTagWindow*> tags = shownTags();
        ASSERT_EQ(tags.size(), 1);
        EXPECT_EQ(tags[0]->width(), c.width);
        EXPECT_EQ(tags[0]->tagText()->toPlainText(), expected.toPlainText());
        // The next click expects exactly one visible tag, so this one has to be out of the way
        // first.
        tags[0]->hide();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}
