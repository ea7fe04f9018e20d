/*
 * Keeps a top-level window permanently hidden: requests to show it are dropped and only hiding
 * reaches QWidget.
 */
#include "ui/windows/MetadataOptionsWindow.h"

MetadataOptionsWindow::MetadataOptionsWindow(QWidget* parent) : QWidget(parent, Qt::Window) {
    setObjectName(QStringLiteral("MetadataOptionsWindow"));
    setWindowTitle(QStringLiteral("Metadata Options"));
}

void MetadataOptionsWindow::setVisible(bool visible) {
    if (visible) return;
    QWidget::setVisible(false);
}
