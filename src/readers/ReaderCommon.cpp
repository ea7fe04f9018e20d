#include "readers/ReaderCommon.h"

#include <algorithm>
#include <mutex>

namespace ReaderCommon {

namespace {
std::mutex g_displayMutex;
std::shared_ptr<ReadDisplay> g_display;
IOSDatabaseCopy g_iosCopy;
}  // namespace

int progress(qint64 itemsRead, qint64 itemCount, qint64 playlistsRead, qint64 playlistCount) {
    qint64 value = 0;
    if (playlistsRead > 0) {
        value = 70 + (playlistCount > 0 ? (playlistsRead * 30) / playlistCount : 0);
    } else {
        value = itemCount > 0 ? (itemsRead * 70) / itemCount : 0;
    }
    return static_cast<int>(std::clamp<qint64>(value, 0, 100));
}

int playlistPauseMs(qint64 playlistCount) {
    if (playlistCount <= 0) return 10;
    return static_cast<int>(std::max<qint64>(2000 / playlistCount, 10));
}

QString countLabelText(const QString& text) { return text + QString(15, QLatin1Char(' ')); }

std::shared_ptr<ReadDisplay> readDisplay() {
    std::lock_guard<std::mutex> lock(g_displayMutex);
    return g_display;
}

void setReadDisplay(std::shared_ptr<ReadDisplay> display) {
    std::lock_guard<std::mutex> lock(g_displayMutex);
    g_display = std::move(display);
}

IOSDatabaseCopy iOSDatabaseCopy() {
    std::lock_guard<std::mutex> lock(g_displayMutex);
    return g_iosCopy;
}

void setIOSDatabaseCopy(IOSDatabaseCopy copy) {
    std::lock_guard<std::mutex> lock(g_displayMutex);
    g_iosCopy = std::move(copy);
}

}  // namespace ReaderCommon
