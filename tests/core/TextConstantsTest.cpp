/*
 * Checks the texts that CommonText and UIText return and how each one is chosen. Without a
 * language, a translator installed in QCoreApplication is asked first and the English default
 * fills in; with a language, the translations folder decides and English is again the fallback.
 * The fixture sets that folder before each test, so the Case tables are built inside the test
 * bodies, where their calls already see it. The last test makes such calls from several threads at
 * once.
 */
#include "core/TextConstants.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTranslator>
#include <atomic>
#include <thread>
#include <vector>

namespace {

// Stands in for the translator the application installs for the user's language.
class UserLanguage : public QTranslator {
public:
    QString translate(const char* context, const char* sourceText, const char* disambiguation,
                      int n) const override {
        // Wrapping both C strings in QByteArray compares their characters, not their pointers, and
        // turns a null into an empty array.
        if (QByteArray(context) == "CommonText" && QByteArray(sourceText) == "CommonText.Close")
            return QStringLiteral("Schließen");
        // A null QString tells Qt that this translator has no text, so Cancel stays English while
        // Close turns German.
        return {};
    }
    // A QTranslator with no file loaded counts as empty, and installTranslator returns false for
    // an empty one, which would fail the test's ASSERT.
    bool isEmpty() const override { return false; }
};

class TextConstantsTest : public ::testing::Test {
protected:
    void SetUp() override { TextConstants::setTranslationsFolder(QStringLiteral(FL_SOURCE_DIR "/resources/translations")); }
    // The folder is set by a static call and so outlasts the fixture object; replacing it keeps
    // the source tree's path out of later tests.
    void TearDown() override { TextConstants::setTranslationsFolder(QString()); }
};

}  // namespace

TEST_F(TextConstantsTest, EnglishDefaultsExactly) {
    struct Case {
        QString value;
        const char* expected;
    } cases[] = {
        {CommonText::Cancel(), "Cancel"},
        {CommonText::NoUpdateAvailable(), "No Update available.\r\rYou are running the latest release."},
        {CommonText::FeelBetter(), "     I feel much better already!"},
        {CommonText::Relaunching(), "         Relaunching myself..."},
        {CommonText::ErrorReportPrompt(),
         "An error occurred. To report the details choose from the Help menu \"Email\" and send the logfile please, "
         "thank you!"},
        {CommonText::UpdateAvailable(), "Update from version #AppVersion# to #AvailableVersion# available"},
        {CommonText::NonWriteableFolder(),
         "#AppName# is in a non-writeable folder in which it cannot be updated. Please quit #AppName#, and in the "
         "Finder, move #AppName# to a place where you have write-access (for example the Applications folder). Then "
         "start updating again."},
        {UIText::NoDeviceConnected(), "No device connected"},
        {UIText::TargetITunesMetaDataOnly(), "iTunes Library, Meta Data Only"},
        {UIText::SyncDeactivateFailed(), "Could not deactivate iTunes' device sync."},
    };
    for (const Case& c : cases) EXPECT_EQ(c.value, QString::fromUtf8(c.expected)) << c.expected;
}

TEST_F(TextConstantsTest, SupportEmailBodyIsFourCarriageReturnLines) {
    const QStringList lines = UIText::SupportEmailBody().split('\r');
    // Four '\r' give five parts, the last one empty because the text ends with '\r'. The check is
    // fatal since the lines below index up to 4.
    ASSERT_EQ(lines.size(), 5);
    EXPECT_TRUE(lines[0].startsWith('(') && lines[0].endsWith(')') && lines[0].contains("#AppEmail#"));
    EXPECT_TRUE(lines[1].isEmpty());
    EXPECT_FALSE(lines[2].isEmpty());
    EXPECT_TRUE(lines[3].contains("#AppName#") && lines[3].endsWith(':'));
    EXPECT_TRUE(lines[4].isEmpty());
    EXPECT_FALSE(UIText::SupportEmailBody().contains('\n'));
}

TEST_F(TextConstantsTest, ReadsAreStable) {
    EXPECT_EQ(UIText::TargetITunesLibrary(), UIText::TargetITunesLibrary());
    EXPECT_EQ(CommonText::Update(), CommonText::Update());
    EXPECT_EQ(CommonText::Cancel("de"), CommonText::Cancel("de"));
}

TEST_F(TextConstantsTest, NamedLanguageUsesItsTranslationFile) {
    struct Case {
        QString value;
        const char* expected;
    } cases[] = {
        {CommonText::Cancel("de"), "Abbrechen"},
        {UIText::NoDeviceConnected("de"), "Kein Gerät verbunden"},
        {CommonText::Cancel("de_DE"), "Abbrechen"},  // falls back to the language without region
        {CommonText::Close("de"), "Close"},          // not translated: the English default
        {CommonText::Cancel("fr"), "Cancel"},        // no file for that language
        {CommonText::Cancel("../translations/ferrylark_de"), "Cancel"},  // a language never names a path
        {UIText::NoDeviceConnected(), "No device connected"},
    };
    for (const Case& c : cases) EXPECT_EQ(c.value, QString::fromUtf8(c.expected)) << c.expected;
}

TEST_F(TextConstantsTest, EmptyLanguageAsksTheInstalledTranslators) {
    UserLanguage user;
    ASSERT_TRUE(QCoreApplication::installTranslator(&user));
    EXPECT_EQ(CommonText::Close(), QString::fromUtf8("Schließen"));
    EXPECT_EQ(CommonText::Cancel(), "Cancel");
    EXPECT_EQ(CommonText::Close("de"), "Close") << "a named language ignores the user's translator";
    // Removed within the test so that the next check can show Close returning to English: the
    // German answer is not kept.
    QCoreApplication::removeTranslator(&user);
    EXPECT_EQ(CommonText::Close(), "Close");
}

TEST_F(TextConstantsTest, WorkerThreadsReadTheSameTexts) {
    std::vector<std::thread> workers;
    std::atomic<int> wrong{0};
    for (int t = 0; t < 4; ++t) {
        workers.emplace_back([&] {
            for (int i = 0; i < 200; ++i) {
                if (UIText::TargetFolder() != "Folder") ++wrong;
                if (CommonText::Cancel("de") != "Abbrechen") ++wrong;
                if (UIText::NoDeviceConnected("fr") != "No device connected") ++wrong;
            }
        });
    }
    // The main thread reads before it joins, so its look-ups can overlap those of the workers.
    for (int i = 0; i < 200; ++i)
        if (CommonText::Cancel("de") != "Abbrechen") ++wrong;
    // The workers hold wrong by reference, and destroying a joinable std::thread ends the program,
    // so all are joined before the count is read.
    for (auto& w : workers) w.join();
    EXPECT_EQ(wrong.load(), 0);
}
