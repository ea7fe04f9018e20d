#pragma once
// The hidden diagnostics window "Tests": a close request only hides it. Its one test asks
// whether the maker's server answers (SystemUtils::isOnline, 4 seconds), on a worker.
#include <QPointer>
#include <QWidget>

class QLabel;
class QPushButton;

class DiagnosticsWindow : public QWidget {
    Q_OBJECT
public:
    explicit DiagnosticsWindow(QWidget* parent = nullptr);

    QPushButton* OnlineButton() const { return online_; }
    QLabel* OnlineResult() const { return result_; }

    // Runs the network test; the answer appears in OnlineResult.
    void OnlineButton_Action();

    static QString answerText(bool online);

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    QPushButton* online_;
    QLabel* result_;
};
