#pragma once
// A fake peer of the stand-in's socket: a one-thread line server on a Unix socket that
// answers each request line by a callback. The answer is sent as it stands; "" hangs up,
// "-" stays silent, and an answer that does not end its line is sent and then the
// connection is closed (an answer cut off).
#include <QByteArray>
#include <QString>
#include <algorithm>
#include <atomic>
#include <cstring>
#include <functional>
#include <map>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "platform/applescript/SocketPath.h"

class LineServer {
public:
    using Answer = std::function<QByteArray(const QByteArray& line)>;
    LineServer(const QString& path, Answer answer) : answer_(std::move(answer)) {
        fd_ = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un a{};
        a.sun_family = AF_UNIX;
        const SocketPath address(path);  // whatever the length of TMPDIR's path
        const QByteArray& p = address.address();
        std::memcpy(a.sun_path, p.constData(), std::min(size_t(p.size()), sizeof(a.sun_path) - 1));
        ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof(a));
        ::listen(fd_, 8);
        thread_ = std::thread([this] { loop(); });
    }
    ~LineServer() {
        stop_ = true;
        thread_.join();
        ::close(fd_);
    }
    LineServer(const LineServer&) = delete;
    LineServer& operator=(const LineServer&) = delete;
    std::atomic<int> connections{0};
    std::atomic<int> requests{0};

private:
    void loop() {
        std::vector<int> clients;
        std::map<int, QByteArray> buffers;
        const auto drop = [&](int c) {
            ::close(c);
            clients.erase(std::find(clients.begin(), clients.end(), c));
            buffers.erase(c);
        };
        while (!stop_) {
            std::vector<pollfd> fds{{fd_, POLLIN, 0}};
            for (int c : clients) fds.push_back({c, POLLIN, 0});
            if (::poll(fds.data(), fds.size(), 20) <= 0) continue;
            if (fds[0].revents & POLLIN) {
                clients.push_back(::accept(fd_, nullptr, nullptr));
                ++connections;
            }
            for (size_t i = 1; i < fds.size(); ++i) {
                if (!fds[i].revents) continue;
                const int c = fds[i].fd;
                char buf[4096];
                const ssize_t n = ::recv(c, buf, sizeof buf, 0);
                if (n <= 0) {
                    drop(c);
                    continue;
                }
                QByteArray& b = buffers[c];
                b.append(buf, n);
                qsizetype nl;
                while ((nl = b.indexOf('\n')) >= 0) {
                    const QByteArray line = b.left(nl);
                    b.remove(0, nl + 1);
                    ++requests;
                    const QByteArray out = answer_(line);
                    if (out.isEmpty()) {
                        drop(c);
                        break;
                    }
                    if (out == "-") continue;
                    ::send(c, out.constData(), size_t(out.size()), MSG_NOSIGNAL);
                    if (!out.endsWith('\n')) {
                        drop(c);
                        break;
                    }
                }
            }
        }
        for (int c : clients) ::close(c);
    }
    int fd_ = -1;
    Answer answer_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};
