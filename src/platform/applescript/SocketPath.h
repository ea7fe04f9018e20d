#pragma once
// A Unix socket's path as bind() and connect() take it: the address holds at most 107 bytes
// and a NUL, and Qt's local server and socket keep one of them for a name of the abstract
// kind, so 106. A socket deeper than that (a runtime folder below a long TMPDIR or checkout)
// is reached through its folder, held open while this lives ("/proc/self/fd/N/NAME"): the
// socket stays where its path says, whatever the length of the path.
#include <QByteArray>
#include <QString>

class SocketPath {
public:
    static constexpr qsizetype MaxBytes = 106;

    explicit SocketPath(const QString& path);
    ~SocketPath();
    SocketPath(const SocketPath&) = delete;
    SocketPath& operator=(const SocketPath&) = delete;

    // What bind() or connect() is given; empty when the socket cannot be reached, and why()
    // then says so in one line.
    const QByteArray& address() const { return address_; }
    QString addressText() const;
    const QString& why() const { return why_; }

private:
    int folderFd_ = -1;
    QByteArray address_;
    QString why_;
};
