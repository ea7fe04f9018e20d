#pragma once
// The one door through which the program writes its log file, its on-screen message
// views and its remote reports. Callable from any thread.
#include <QString>
#include <QStringList>
#include <QVariant>
#include <functional>
#include <vector>

#include "core/FolderItem.h"
#include "core/MessageViews.h"

class AppTimer;

namespace Logger {

// --- log entry and log file ---
void lg(const QVariant& message, const QString& flags = QString(), MessageTextArea* textArea = nullptr,
        const FolderItem& logFile = FolderItem());
void lg_out(const QString& text, const QString& flags, const FolderItem& logFile);
QString callChain_get();

// Lines kept back on one thread, to be written later in their order: a copy done ahead of
// its turn on another thread writes its lines when its turn comes. While a HoldLines lives,
// lg on its thread appends to its list instead of writing (remote reports still go).
struct HeldLine {
    QVariant message;
    QString flags;
    MessageTextArea* textArea = nullptr;
    FolderItem logFile;
};
using HeldLines = std::vector<HeldLine>;
class HoldLines {
public:
    explicit HoldLines(HeldLines& into);
    ~HoldLines();
    HoldLines(const HoldLines&) = delete;
    HoldLines& operator=(const HoldLines&) = delete;

private:
    HeldLines* previous_;
};
// Writes held lines through lg, in their order (on any thread).
void writeHeld(const HeldLines& lines);

// True when the flag word occurs anywhere in the flag text, ignoring case.
bool hasFlag(const QString& flags, const QString& word);

// --- on-screen message views ---
struct LogLine {
    LogLine(QString lineText, QString lineFlags, MessageTextArea* area, MessageGrid* grid)
        : flags(std::move(lineFlags)), styleGrid(grid), textArea(area), text(std::move(lineText)) {}
    QString flags;
    MessageGrid* styleGrid = nullptr;
    MessageTextArea* textArea = nullptr;
    QString text;
};

// Style words of a line: colour, size, bold, centred, clear-first and the fade time
// (from "Delay*n*" or the default fade delay of the constants).
LineStyle lineStyle(const QString& flags);
// The number n of the first "<prefix>n*" word ("Font*", "Delay*"); 0 when none or not a number.
double flagNumber(const QString& flags, const QString& prefix, bool* found = nullptr);
// The colour steps of a grid fade from `start` towards `target` (each part moving by 5).
QList<unsigned> gridFadeColours(unsigned startRgb, unsigned targetRgb);
// The grey steps of a text-area fade (240 down to 70).
QList<unsigned> textAreaFadeColours();

void displayTimer_Action();
void lg_out_sGrid(const QString& text, const QString& flags, MessageGrid* grid);
void lg_out_ta(const QString& text, const QString& flags, MessageTextArea* textArea);
AppTimer* displayTimer();  // nullptr before the first lg call
int displayQueueCount();

// --- remote reports ---
void sendErrMsg(const QString& text);
void sendMsg(const QString& text);
void sendStatMsg(const QString& text);
void remoteReport_queue(const QString& urlHead, const QString& text);
void reportTimer_Action();
AppTimer* reportTimer();  // nullptr before the first report
QStringList reportQueueSnapshot();

// --- hooks the application or tests install ---
// Shows a modal message box (main thread only). Default: none installed, nothing shown.
void setModalMessageHandler(std::function<void(const QString&)> handler);
// Sends one GET and forgets it. Default: QNetworkAccessManager on the main thread.
void setReportSender(std::function<void(const QString& url)> sender);
// The system's debug log. Default: stderr.
void setSystemDebugLog(std::function<void(const QString&)> sink);
// Network check used before a report is queued. Default: SystemUtils::isOnline(3, "").
void setOnlineCheck(std::function<bool()> check);

// Drops the module state (queues, timers); for tests only.
void resetForTests();

}  // namespace Logger
