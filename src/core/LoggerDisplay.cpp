// On-screen message views: the display queue, the display step and drawing one line into
// a message grid or a text area. Drawing runs on the main thread only; the fade itself is
// animated by the view, so the event loop never waits for it.
#include <QDateTime>
#include <algorithm>
#include <deque>
#include <mutex>
#include <optional>

#include "core/App.h"
#include "core/AppTimer.h"
#include "core/ExceptionReporter.h"
#include "core/FileStringUtils.h"
#include "core/Logger.h"
#include "core/LoggerInternal.h"
#include "core/TextCI.h"

namespace Logger {

namespace {

// Guards the queue, which any thread may fill. It is not recursive, so it is released before a
// line is drawn: drawing may log and queue again.
std::mutex g_queueMutex;
std::deque<LogLine> g_queue;

constexpr double kFadeUnitMicros = 50000.0;
constexpr int kMaxTextAreaParagraphs = 150;
const QString kSystemFont = QStringLiteral("System");

// Packs the parts as 0xRRGGBB, so (255, 0, 0) gives 0xFF0000. The parts are not masked and must
// lie in 0 to 255, or they would spill into their neighbours.
unsigned rgb(int r, int g, int b) { return (unsigned(r) << 16) | (unsigned(g) << 8) | unsigned(b); }
int red(unsigned c) { return int((c >> 16) & 0xFF); }
int green(unsigned c) { return int((c >> 8) & 0xFF); }
int blue(unsigned c) { return int(c & 0xFF); }

// Fade time of a line after the rules that switch the fade off for the grid.
double gridFadeMicros(const LineStyle& style, const QString& text) {
    // A fade time of 0 makes the caller set the final colour at once.
    if (ExceptionReporter::debugMode.load() > 0 || text.isEmpty()) return 0;
    return style.fadeMicros;
}

void reportDrawFailure(const QString& name, const QString& step, const RuntimeException& e) {
    // Goes straight to the remote report and queues nothing for the screen, so a view that fails
    // to draw is not asked to draw its own failure.
    sendErrMsg(QStringLiteral("exc:") + detail::failureFields(name, step, e));
}

// Runs one drawing operation: the end-of-program exception passes, anything else is
// reported and the line stays as far as it was drawn.
template <class F>
void guardedDraw(const QString& name, QString& step, F&& body) {
    try {
        body();
    } catch (const EndException&) {
        throw;
    } catch (const RuntimeException& e) {
        reportDrawFailure(name, step, e);
    } catch (const std::exception& e) {
        reportDrawFailure(name, step, toRuntimeException(e));
    } catch (...) {
        reportDrawFailure(name, step, RuntimeException(QStringLiteral("unknown exception")));
    }
}

}  // namespace

namespace detail {

void enqueueDisplayLine(LogLine line) {
    std::lock_guard<std::mutex> lock(g_queueMutex);
    g_queue.push_back(std::move(line));
}

void resetDisplayForTests() {
    std::lock_guard<std::mutex> lock(g_queueMutex);
    g_queue.clear();
}

}  // namespace detail

double flagNumber(const QString& flags, const QString& prefix, bool* found) {
    // `found` tells whether the prefix occurs, even if no number can be read after it, so a caller
    // can tell a given 0 from a missing word.
    const qsizetype at = TextCI::indexOf(flags, prefix);
    if (found) *found = at >= 0;
    if (at < 0) return 0;
    const qsizetype from = at + prefix.size();
    const qsizetype end = flags.indexOf(QLatin1Char('*'), from);
    // Reads up to the next star: "Delay*4*" gives "4". Without a closing star the rest of the
    // flags is taken, so "Delay*4" still gives 4, but "Delay*4 FontRed" is no number and gives 0.
    const QString number = end < 0 ? flags.mid(from) : flags.mid(from, end - from);
    bool ok = false;
    const double n = number.trimmed().toDouble(&ok);
    return ok ? n : 0;
}

LineStyle lineStyle(const QString& flags) {
    LineStyle s;
    // One colour is chosen in the order red, blue, grey, however the flags are arranged; with none
    // of these words the line is black.
    if (hasFlag(flags, QStringLiteral("FontRed"))) s.colorRgb = 0xFF0000;
    else if (hasFlag(flags, QStringLiteral("FontBlue"))) s.colorRgb = 0x003CFF;
    else if (hasFlag(flags, QStringLiteral("FontGrey"))) s.colorRgb = 0x828282;
    else s.colorRgb = 0x000000;

    bool sized = false;
    // The star belongs to the prefix, so "FontRed" or "FontBold" are not taken for a size.
    // "FontBig" and "FontSmall" win over a number, and a fraction is cut: "Font*13.7*" gives 13.
    const double n = flagNumber(flags, QStringLiteral("Font*"), &sized);
    if (hasFlag(flags, QStringLiteral("FontBig"))) s.pointSize = 14;
    else if (hasFlag(flags, QStringLiteral("FontSmall"))) s.pointSize = 11;
    else if (sized) s.pointSize = static_cast<int>(n);
    else s.pointSize = 12;

    s.bold = hasFlag(flags, QStringLiteral("FontBold"));
    s.centered = hasFlag(flags, QStringLiteral("FontCentered"));
    s.deleteAll = hasFlag(flags, QStringLiteral("FontDeleteAll"));

    bool delayed = false;
    const double delay = flagNumber(flags, QStringLiteral("Delay*"), &delayed);
    // "Delay*4*" gives 4 * 50000 = 200000 and "Delay*0*" gives no fade. The constants are asked
    // only when the line has no delay word of its own.
    s.fadeMicros = (delayed ? delay : App::requireConstants().logFadeDelay) * kFadeUnitMicros;
    return s;
}

QList<unsigned> gridFadeColours(unsigned startRgb, unsigned targetRgb) {
    int target[3] = {red(targetRgb), green(targetRgb), blue(targetRgb)};
    // Cut to a multiple of 5 so that steps of 5 can meet it: 128 becomes 125, while 130 stays. The
    // exact colour may thus differ from the last step, and callers hand it to the view separately.
    for (int& t : target) t -= t % 5;
    int cur[3] = {red(startRgb), green(startRgb), blue(startRgb)};
    QList<unsigned> out;
    // Bounds the fade to 52 colours, because a start part that is not a multiple of 5 can step
    // around its target without meeting it.
    for (int counter = 0; counter <= 255; counter += 5) {
        for (int i = 0; i < 3; ++i) {
            cur[i] += target[i] < cur[i] ? -5 : 5;
            cur[i] = std::clamp(cur[i], 0, 255);
            // Holds a part that has arrived while the others still move. From white to 0x003CFF,
            // green reaches 60 after 38 steps; each later step makes it 65 and this line sets it
            // back to 60, until red reaches 0 at step 50 and the loop ends.
            if (cur[i] == target[i] + 5 || cur[i] == target[i] - 5) cur[i] = target[i];
        }
        out << rgb(cur[0], cur[1], cur[2]);
        if (cur[0] == target[0] && cur[1] == target[1] && cur[2] == target[2]) break;
    }
    return out;
}

QList<unsigned> textAreaFadeColours() {
    QList<unsigned> out;
    // Gives 35 greys, from 0xF0F0F0 to 0x464646, whatever the line's own colour is; the caller
    // passes that one separately.
    for (int grey = 240; grey >= 70; grey -= 5) out << rgb(grey, grey, grey);
    return out;
}

int displayQueueCount() {
    std::lock_guard<std::mutex> lock(g_queueMutex);
    return static_cast<int>(g_queue.size());
}

// Draws at most one line per call and leaves the rest to the timer, so a long queue doesn't hold
// up the event loop in one go.
void displayTimer_Action() {
    AppTimer* timer = detail::ensureDisplayTimer();
    std::optional<LogLine> line;
    {
        std::lock_guard<std::mutex> lock(g_queueMutex);
        if (!g_queue.empty()) {
            // A burst: draw the oldest at once so the queue catches up.
            if (g_queue.size() > 4) g_queue.front().flags += QStringLiteral(" Delay*0*");
            // Taken out before drawing, so a drawing that fails or re-enters never shows it twice.
            line.emplace(std::move(g_queue.front()));
            g_queue.pop_front();
        }
    }
    if (line) {
        // Lines queued by lg carry no grid, so one without a text area reaches lg_out_sGrid with
        // null and goes to the default grid chosen there.
        if (line->textArea) lg_out_ta(line->text, line->flags, line->textArea);
        else lg_out_sGrid(line->text, line->flags, line->styleGrid);
    }
    // Decided under the queue lock so a line queued by a worker meanwhile keeps the timer on.
    std::lock_guard<std::mutex> lock(g_queueMutex);
    timer->setMode(g_queue.empty() ? AppTimer::ModeOff : AppTimer::ModeMultiple);
}

void lg_out_sGrid(const QString& textIn, const QString& flags, MessageGrid* grid) {
    const QString methodName = QStringLiteral("lg_out_sGrid");
    QString step = QStringLiteral("start");
    if (!hasFlag(flags, QStringLiteral("toUser"))) return;
    // The order is the given grid, the grid in the constants, then the text area. This is settled
    // before the drawing lock is taken.
    if (!grid) grid = App::requireConstants().logGrid.load();
    if (!grid) {
        lg_out_ta(textIn, flags, nullptr);
        return;
    }
    std::lock_guard<std::recursive_mutex> lock(detail::textAreaProtect());
    guardedDraw(methodName, step, [&] {
        // A single blank becomes an empty row. Such a row has no fade, and if its text measures 0
        // high it gets the default row height.
        const QString text = textIn == QStringLiteral(" ") ? QString() : textIn;
        const LineStyle style = lineStyle(flags);
        // Has to come before the append, or the new line would be cleared along with the old ones.
        if (style.deleteAll) grid->clearRows();
        const unsigned start = grid->cellOddColor();
        int height = FileStringUtils::textHeight(text, grid->columnWidth(), kSystemFont, style.pointSize, style.bold);
        if (height == 0) height = grid->defaultRowHeight();
        height += 2;
        const int row = grid->appendRow(text, style, height, start);
        const double fade = gridFadeMicros(style, text);
        // The row was appended in its start colour, so one of the two branches must bring it to
        // its final colour. A fade time of 200000 passes about 784 as the step time.
        if (fade > 0) grid->fadeRow(row, gridFadeColours(start, style.colorRgb), fade / 255.0, style.colorRgb);
        else grid->setRowColor(row, style.colorRgb);
    });
}

void lg_out_ta(const QString& textIn, const QString& flags, MessageTextArea* textArea) {
    const QString methodName = QStringLiteral("lg_out_ta");
    QString step = QStringLiteral("start");
    std::lock_guard<std::recursive_mutex> lock(detail::textAreaProtect());
    guardedDraw(methodName, step, [&] {
        // Looked up inside the guarded part, so a failure to get the constants is reported like a
        // drawing failure.
        if (!textArea) textArea = App::requireConstants().logTextArea.load();
        if (!hasFlag(flags, QStringLiteral("toUser"))) return;
        if (!textArea) {
            const QString chain = callChain_get();
            const QString msg = QStringLiteral("Log: no log window exists for: ") + textIn +
                                QStringLiteral(" ---Call chain is: ") + chain;
            // Logged without flags, so it goes to the log file and not to the screen; with
            // "toUser" it would come back here and find no text area again.
            lg(msg);
            sendErrMsg(msg);
            return;
        }
        // The reverse of the grid: an empty line is appended as one blank.
        const QString text = textIn.isEmpty() ? QStringLiteral(" ") : textIn;
        const LineStyle style = lineStyle(flags);
        if (style.deleteAll) textArea->clear();
        // Counted before the append: with 151 paragraphs or more the whole text is replaced by the
        // notice, and the new line follows it.
        if (textArea->paragraphCount() > kMaxTextAreaParagraphs)
            textArea->setPlainText(QStringLiteral(
                "Display is getting too long. Cleaned. Everything has been written to the logfile.\n"));
        const int n = textArea->appendParagraph(text, style);
        textArea->scrollToParagraph(n);
        // Lines fade only when gReleaseF() is true; otherwise they take their final colour at
        // once.
        const double fade = ExceptionReporter::gReleaseF() ? style.fadeMicros : 0;
        if (fade > 0) textArea->fadeParagraph(n, textAreaFadeColours(), fade / 255.0, style.colorRgb);
        else textArea->setParagraphColor(n, style.colorRgb);
        textArea->scrollToParagraph(n);
    });
}

}  // namespace Logger
