#pragma once
// The software updater's entry points that the application shell calls. The update
// window itself belongs to the GUI; until it is built, polling does nothing.
#include <QObject>
#include <QString>

class Updater {
public:
    // Polls the version check's result every 1001 ms (replacing earlier polling) and
    // offers a newer release in mode "custom sheet" (a sheet of `parent`) or "own window";
    // puts the outcome into `statusLabel`, or without one shows it only when showResult.
    static void StartPolling(const QString& mode, QObject* parent, QObject* statusLabel, bool showResult);
};
