// Ferrylark's program entry.
#include <QApplication>
#include <QLabel>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Ferrylark"));
    QLabel label(QStringLiteral("Ferrylark is being built: logging and utilities work so far; "
                                "devices cannot be read yet."));
    label.setMargin(24);
    label.show();
    return app.exec();
}
