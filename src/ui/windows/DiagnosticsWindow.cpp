#include "ui/windows/DiagnosticsWindow.h"

#include <QCloseEvent>
#include <QFormLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "core/SystemUtils.h"
#include "core/Threads.h"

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
    online_->setEnabled(false);
    result_->setText(QStringLiteral("testing..."));
    QPointer<DiagnosticsWindow> self(this);
    Threads::start(QStringLiteral("DiagnosticsWindow online test"), [self] {
        const bool online = SystemUtils::isOnline(4, QString());
        Threads::postToMain([self, online] {
            if (!self) return;
            self->result_->setText(answerText(online));
            self->online_->setEnabled(true);
        });
    }).detach();
}

void DiagnosticsWindow::closeEvent(QCloseEvent* event) {
    event->ignore();
    hide();
}
