// Windows made through the registry: registered factories, and placeholders for the rest.
#include <gtest/gtest.h>

#include <QFile>
#include <QWidget>

#include "core/App.h"
#include "core/Logger.h"
#include "support/TestEnv.h"
#include "ui/widgets/MessageGridView.h"
#include "ui/widgets/WindowRegistry.h"

namespace {

TEST(WindowRegistry, PlaceholdersStayHiddenSayTheyComeLaterAndKeepTheirFlags) {
    AppConstants& c = TestEnv::constants();
    MessageGridView grid;
    // The constants now point at a local object, so the pointer is cleared at the end of the test,
    // before the grid is destroyed.
    c.logGrid = &grid;
    const QString logPath = c.logFile.posixPath();
    // Remembers where the log ends now, so that only text written after this point is searched and
    // a message from an earlier test cannot satisfy the check.
    const qint64 start = QFile(logPath).size();

    // A name no module registers.
    const QString later = QStringLiteral("LaterWindow");
    QWidget* w = WindowRegistry::create(later);
    ASSERT_TRUE(w);
    EXPECT_TRUE(WindowRegistry::isPlaceholder(w));
    EXPECT_FALSE(w->isVisible());
    EXPECT_FALSE(WindowRegistry::IsOpen(later));
    w->show();
    EXPECT_TRUE(WindowRegistry::IsOpen(later));
    QFile f(logPath);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    f.seek(start);
    EXPECT_TRUE(QString::fromUtf8(f.readAll()).contains("LaterWindow comes in a later version."));
    // Closing hides the placeholder but does not delete it; the test owns the window and deletes
    // it itself.
    w->close();
    EXPECT_FALSE(WindowRegistry::IsOpen(later));
    delete w;

    // A licence placeholder clears the application's reference when it closes.
    QWidget* licence = WindowRegistry::create(QStringLiteral("LaterLicence"));
    App::setLicenseAgreementWindow(licence);
    licence->show();
    licence->close();
    EXPECT_EQ(App::LicenseAgreementWindow(), nullptr);
    delete licence;
    c.logGrid = nullptr;
}

TEST(WindowRegistry, ARegisteredFactoryMakesTheWindow) {
    int made = 0;
    const QString name = QStringLiteral("FactoryWindow");
    // The lambda refers to a local counter, so it must not be called after this test. The empty
    // registration further down replaces it.
    WindowRegistry::registerFactory(name, [&] {
        ++made;
        auto* w = new QWidget;
        w->setObjectName("real about");
        return w;
    });
    QWidget* w = WindowRegistry::create(name);
    EXPECT_EQ(made, 1);
    EXPECT_EQ(w->objectName(), "real about");
    EXPECT_FALSE(WindowRegistry::isPlaceholder(w));
    delete w;
    // An empty factory counts as none: a placeholder again.
    WindowRegistry::registerFactory(name, {});
    // The counter staying at 1 shows that the earlier factory was really dropped and not called a
    // second time.
    QWidget* again = WindowRegistry::create(name);
    EXPECT_TRUE(WindowRegistry::isPlaceholder(again));
    EXPECT_EQ(made, 1);
    delete again;
}

}  // namespace
