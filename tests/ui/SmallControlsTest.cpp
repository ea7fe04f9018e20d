// The slider canvas, the committed text field and the status label.
#include <gtest/gtest.h>

#include <QApplication>
#include <QHelpEvent>
#include <QLabel>
#include <QPainter>
#include <QTest>
#include <QToolTip>
#include <thread>

#include "ui/main/CommittedTextField.h"
#include "ui/main/FormControls.h"
#include "ui/main/SliderCanvas.h"
#include "ui/main/StatusLabel.h"

TEST(SmallControls, StatusLabelAppliesTheLastPairOnce) {
    QWidget window;
    auto* label = new StatusLabel(&window);
    auto* wheel = new QWidget(&window);
    label->setBusyWheel(wheel);
    window.show();
    wheel->hide();
    std::thread first([&] { label->SetText("reading one", true); });
    first.join();
    std::thread second([&] { label->SetText("reading two", false); });
    second.join();
    label->setText("written directly");  // replaced by the pending pair when it applies
    QApplication::processEvents();
    EXPECT_EQ(label->text(), "reading two");
    EXPECT_FALSE(wheel->isVisible());
    // Only one apply was posted: a later direct text stays.
    label->setText("kept");
    QApplication::processEvents();
    EXPECT_EQ(label->text(), "kept");

    label->SetText("busy", true);
    QApplication::processEvents();
    EXPECT_TRUE(wheel->isVisible());
    label->SetText("", false);
    QApplication::processEvents();
    EXPECT_EQ(label->text(), "");
    EXPECT_FALSE(wheel->isVisible());
    EXPECT_EQ(label->textFormat(), Qt::PlainText);
}

TEST(SmallControls, StatusLabelFromManyThreads) {
    StatusLabel label;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&label, t] {
            for (int n = 0; n < 500; ++n) label.SetText(QString("t%1 n%2").arg(t).arg(n), n % 2 == 0);
        });
    }
    for (auto& t : threads) t.join();
    label.SetText("final", false);
    QApplication::processEvents();
    EXPECT_EQ(label.text(), "final");
}

// A line wider than the label is drawn shortened at its end with "…" (centred, it would
// lose both ends) and shown whole in its tool tip; a line that fits is drawn as it is.
TEST(SmallControls, StatusLabelShortensATooWideLineAtItsEndAndShowsItWholeInItsToolTip) {
    QWidget window;
    window.resize(300, 60);
    auto* label = new StatusLabel(&window);
    // A plain label given what the status label says it draws.
    auto* reference = new QLabel(&window);
    reference->setTextFormat(Qt::PlainText);
    QFont font = label->font();
    font.setPixelSize(14);
    for (QLabel* l : {static_cast<QLabel*>(label), reference}) {
        l->setFont(font);
        l->setAlignment(Qt::AlignCenter);
        l->resize(200, 24);
    }
    reference->move(0, 30);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    struct Case {
        const char* text;
        bool fits;
    };
    // The line that fits first: a tool tip, once shown, stays a moment after it is hidden.
    for (const Case& c : {Case{"12 media files", true},
                          Case{"12 media files; which of them are in the iTunes library is not known", false}}) {
        SCOPED_TRACE(c.text);
        const QString text = QString::fromUtf8(c.text);
        label->setText(text);
        const QString shown = label->shownText();
        if (c.fits) {
            EXPECT_EQ(shown, text);
        } else {
            EXPECT_TRUE(shown.endsWith(QChar(0x2026))) << shown.toStdString();
            EXPECT_TRUE(text.startsWith(shown.chopped(1))) << shown.toStdString();
        }
        EXPECT_LE(QFontMetrics(font).horizontalAdvance(shown), label->contentsRect().width());
        reference->setText(shown);
        EXPECT_TRUE(label->grab().toImage() == reference->grab().toImage()) << "not drawn as " << shown.toStdString();

        QHelpEvent help(QEvent::ToolTip, QPoint(5, 5), label->mapToGlobal(QPoint(5, 5)));
        QApplication::sendEvent(label, &help);
        EXPECT_EQ((QToolTip::isVisible() ? QToolTip::text() : QString()).toStdString(),
                  (c.fits ? QString() : plainToolTip(text)).toStdString());
    }
    QToolTip::hideText();
}

TEST(SmallControls, SliderRedrawRules) {
    SliderCanvas slider;
    int paints = 0;
    slider.onPaint = [&](QPainter&) { ++paints; };
    slider.resize(200, 15);
    slider.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&slider));
    QApplication::processEvents();
    auto paintsAfter = [&](const std::function<void()>& change) {
        QApplication::processEvents();
        const int before = paints;
        change();
        QApplication::processEvents();
        return paints - before;
    };
    EXPECT_GT(paintsAfter([&] { slider.setValue(slider.Value()); }), 0);  // the same value still redraws
    EXPECT_GT(paintsAfter([&] { slider.setCaption("1:23"); }), 0);
    EXPECT_EQ(paintsAfter([&] { slider.setCaption("1:23"); }), 0);  // the same caption does not
    slider.setValue(12345);
    EXPECT_EQ(slider.Value(), 12345);
    slider.setValue(-1);
    EXPECT_EQ(slider.Value(), -1);
}

TEST(SmallControls, CommittedTextRules) {
    CommittedTextField field;
    field.SetTextAndCommit("iPod: ");
    EXPECT_EQ(field.CommittedText(), "iPod: ");
    // A visit starts from the current text; typing does not commit.
    field.CommitOnGotFocus();
    field.setText("iPod: x");
    EXPECT_EQ(field.CommittedText(), "iPod: ");
    EXPECT_EQ(field.committedTextLocked(), "iPod: ");
    // Leaving with a change commits; leaving unchanged does nothing.
    EXPECT_TRUE(field.CommitOnLostFocus());
    EXPECT_EQ(field.CommittedText(), "iPod: x");
    EXPECT_FALSE(field.CommitOnLostFocus());
    // Return always commits, changed or not.
    EXPECT_TRUE(field.CommitOnReturn());
    EXPECT_EQ(field.committedTextLocked(), "iPod: x");
    // The copy read by other threads follows every write.
    std::thread reader([&] { EXPECT_EQ(field.committedTextLocked(), "iPod: x"); });
    reader.join();
}
