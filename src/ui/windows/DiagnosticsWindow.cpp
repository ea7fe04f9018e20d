/*
 * Offers one connection test and shows its answer beside the button. The click handler starts the
 * check through Work::run and passes the answer to a continuation by way of a shared atomic flag.
 * Closing merely hides the window, so the last result is still there when it is shown again.
 */
#include "ui/windows/DiagnosticsWindow.h"

#include <QCloseEvent>
#include <QFormLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "core/SystemUtils.h"
#include "core/Work.h"

#include <atomic>
#include <memory>

DiagnosticsWindow::DiagnosticsWindow(QWidget* parent) : QWidget(parent, Qt::Window) {
    setObjectName(QStringLiteral("DiagnosticsWindow"));
    setWindowTitle(QStringLiteral("Tests"));
    auto* layout = new QVBoxLayout(this);
    auto* form = new QFormLayout;
    online_ = new QPushButton(QStringLiteral("Test Internet Connection"), this);
    online_->setObjectName(QStringLiteral("OnlineButton"));
    result_ = new QLabel(QStringLiteral("not tested"), this);
    result_->setObjectName(QStringLiteral("OnlineResult"));
    result_->setTextFormat(Qt::PlainText);
    form->addRow(online_, result_);
    layout->addLayout(form);
    layout->addStretch(1);
    connect(online_, &QPushButton::clicked, this, &DiagnosticsWindow::OnlineButton_Action);
    resize(380, 120);
}

QString DiagnosticsWindow::answerText(bool online) {
    return online ? QStringLiteral("online: the update server answers") : QStringLiteral("offline: no answer within 4 seconds");
}

void DiagnosticsWindow::OnlineButton_Action() {
    // Stays disabled until the answer is in, so clicks cannot start overlapping tests.
    online_->setEnabled(false);
    result_->setText(QStringLiteral("testing..."));
    // Both lambdas hold a copy of this pointer, so the flag lives until the last of them is gone,
    // even if the window is destroyed first.
    auto online = std::make_shared<std::atomic<bool>>(false);
    const QFuture<bool> test = Work::run(QStringLiteral("DiagnosticsWindow online test"),
                                         [online] { *online = SystemUtils::isOnline(4, QString()); });
    Work::then(test, this, [this, online](bool) {
        result_->setText(answerText(online->load()));
        online_->setEnabled(true);
    });
}

void DiagnosticsWindow::closeEvent(QCloseEvent* event) {
    // An ignored close event leaves the widget alive.
    event->ignore();
    hide();
}
