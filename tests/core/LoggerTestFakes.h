#pragma once
// Fakes and a fixture shared by the logger tests: message views that record what they are
// asked to draw, a capture of queued reports and a reader of new log-file entries.
#include <gtest/gtest.h>

#include <QByteArray>
#include <QFile>
#include <QRegularExpression>
#include <QStringList>
#include <QUrl>

#include "core/App.h"
#include "core/AppConstants.h"
#include "core/AppTimer.h"
#include "core/ExceptionReporter.h"
#include "core/Logger.h"
#include "core/MessageViews.h"
#include "support/TestEnv.h"

class FakeGrid : public MessageGrid {
public:
    struct Row {
        QString text;
        LineStyle style;
        int height = 0;
        unsigned startRgb = 0;
        unsigned color = 0;
        QList<unsigned> fade;  // empty: shown without fade
        double stepMicros = 0;
    };
    QList<Row> rows;
    unsigned oddColor = 0xFFFFFF;
    int clears = 0;

    int rowCount() const override { return int(rows.size()); }
    void clearRows() override {
        rows.clear();
        ++clears;
    }
    unsigned cellOddColor() const override { return oddColor; }
    int columnWidth() const override { return 300; }
    int defaultRowHeight() const override { return 16; }
    int appendRow(const QString& text, const LineStyle& style, int height, unsigned startRgb) override {
        rows.append(Row{text, style, height, startRgb, startRgb, {}, 0});
        return int(rows.size());
    }
    void fadeRow(int row, const QList<unsigned>& colours, double stepMicros, unsigned finalRgb) override {
        Row& r = rows[row - 1];
        r.fade = colours;
        r.stepMicros = stepMicros;
        r.color = finalRgb;
    }
    void setRowColor(int row, unsigned rgb) override { rows[row - 1].color = rgb; }
    QStringList texts() const {
        QStringList out;
        for (const Row& r : rows) out << r.text;
        return out;
    }
};

class FakeTextArea : public MessageTextArea {
public:
    struct Paragraph {
        QString text;
        LineStyle style;
        unsigned color = 0xFFFFFF;  // appended text starts white
        QList<unsigned> fade;
        double stepMicros = 0;
    };
    QList<Paragraph> paragraphs;
    int lastScroll = -1;

    int paragraphCount() const override { return int(paragraphs.size()); }
    void clear() override { paragraphs.clear(); }
    void setPlainText(const QString& text) override {
        paragraphs.clear();
        for (const QString& p : text.split(QLatin1Char('\n'))) paragraphs.append(Paragraph{p, {}, 0, {}, 0});
    }
    int appendParagraph(const QString& text, const LineStyle& style) override {
        paragraphs.append(Paragraph{text, style, 0xFFFFFF, {}, 0});
        return int(paragraphs.size()) - 1;
    }
    void fadeParagraph(int p, const QList<unsigned>& colours, double stepMicros, unsigned finalRgb) override {
        paragraphs[p].fade = colours;
        paragraphs[p].stepMicros = stepMicros;
        paragraphs[p].color = finalRgb;
    }
    void setParagraphColor(int p, unsigned rgb) override { paragraphs[p].color = rgb; }
    void scrollToParagraph(int p) override { lastScroll = p; }
};

// The decoded text of a queued or sent report address ("" when it has no payload).
inline QString reportText(const QString& url) {
    const qsizetype a = url.indexOf(QLatin1String("eco64start"));
    const qsizetype b = url.indexOf(QLatin1String("eco64end"));
    if (a < 0 || b < a) return {};
    const QByteArray pct = url.mid(a + 10, b - a - 10).toLatin1();
    return QString::fromUtf8(QByteArray::fromBase64(QByteArray::fromPercentEncoding(pct)));
}

// The kind and build piece of a report address: "err(0059)", "msg(0059)" or "stat(0059)".
inline QString reportKind(const QString& url) {
    const qsizetype a = url.indexOf(QLatin1String("daten="));
    const qsizetype b = url.indexOf(QLatin1String("):"));
    if (a < 0 || b < a) return {};
    return url.mid(a + 6, b - a - 5);
}

// Removes the "yyyy.MM.dd hh:mm:ss " stamps at the start of lines.
inline QString withoutStamps(const QString& text) {
    static const QRegularExpression stamp(QStringLiteral("(?m)^\\d{4}\\.\\d{2}\\.\\d{2} \\d{2}:\\d{2}:\\d{2} "));
    return QString(text).remove(stamp);
}

// Every logger test starts with empty queues, a fake grid as the default view, a server
// address on loopback, a network check that answers yes and reports captured, not sent.
class LoggerFixture : public ::testing::Test {
protected:
    void SetUp() override {
        AppConstants& c = TestEnv::constants();
        Logger::resetForTests();
        savedBase_ = c.serverBaseURL;
        savedLogFile_ = c.logFile;
        savedRelease_ = ExceptionReporter::gReleaseF();
        savedDebugMode_ = ExceptionReporter::debugMode.load();
        c.serverBaseURL = QStringLiteral("http://127.0.0.1:9/app_qo/");
        c.logGrid = &grid;
        c.logTextArea = nullptr;
        Logger::setOnlineCheck([] { return true; });
        Logger::setReportSender([this](const QString& url) { sent << url; });
        Logger::setModalMessageHandler([this](const QString& text) { modals << text; });
        Logger::setSystemDebugLog([this](const QString& text) { debugLog << text; });
        logStart_ = logSize();
    }
    void TearDown() override {
        AppConstants& c = TestEnv::constants();
        c.serverBaseURL = savedBase_;
        c.logFile = savedLogFile_;
        c.logGrid = nullptr;
        c.logTextArea = nullptr;
        ExceptionReporter::setGReleaseF(savedRelease_);
        ExceptionReporter::debugMode = savedDebugMode_;
        Logger::setModalMessageHandler(nullptr);
        Logger::setSystemDebugLog(nullptr);
        Logger::resetForTests();
    }

    static qint64 logSize() { return QFile(TestEnv::constants().logFile.posixPath()).size(); }
    // What the default log file received since the test began.
    QString newLog() const {
        QFile f(TestEnv::constants().logFile.posixPath());
        if (!f.open(QIODevice::ReadOnly)) return {};
        f.seek(logStart_);
        return QString::fromUtf8(f.readAll());
    }
    static QStringList queuedTexts() {
        QStringList out;
        for (const QString& u : Logger::reportQueueSnapshot()) out << reportText(u);
        return out;
    }
    // Every report text, queued or already sent: while events run (a worker logging, a
    // wait in a loop) the report timer may send a queued report at any moment.
    QStringList reportTexts() const {
        QStringList out;
        for (const QString& u : sent) out << reportText(u);
        return out + queuedTexts();
    }
    static void drainDisplay() {
        while (Logger::displayQueueCount() > 0) Logger::displayTimer_Action();
    }

    FakeGrid grid;
    QStringList sent;
    QStringList modals;
    QStringList debugLog;

private:
    QString savedBase_;
    FolderItem savedLogFile_;
    bool savedRelease_ = true;
    int savedDebugMode_ = 0;
    qint64 logStart_ = 0;
};
