#include "update/Updater.h"

void Updater::StartPolling(const QString& mode, QObject* parent, QObject* statusLabel, bool showResult) {
    // No update window in this build: nothing to poll for.
}
