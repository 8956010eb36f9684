#pragma once

// The stand-in of the model hub on 127.0.0.1 (hub_standin.py), for the tests of the model store and of the
// recognizer that gets its model from there.

#include "ChildProcess.h"

#include <QFile>
#include <QStringList>
#include <QTemporaryDir>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

namespace orvane::speech::testing {

// A port of 127.0.0.1 where nothing listens: the hub cannot be reached.
inline int closedPort() {
    const int socket = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    ::bind(socket, reinterpret_cast<sockaddr*>(&address), size);
    ::getsockname(socket, reinterpret_cast<sockaddr*>(&address), &size);
    ::close(socket);
    return ntohs(address.sin_port);
}

// The hub stand-in, serving the files of `folder` with the fault its arguments ask for (hub_standin.py).
class HubStandIn {
public:
    explicit HubStandIn(const QTemporaryDir& folder, const QStringList& fault = {})
        : log_(folder.filePath(QStringLiteral("requests.log"))),
          server_(
              QStringLiteral("python3"),
              QStringList{QStringLiteral(ORVANE_HUB_STANDIN), folder.path(), QStringLiteral("--log"), log_} +
                  fault,
              QProcessEnvironment::systemEnvironment(), true),
          port_(server_.output().trimmed().toInt()) {
        QFile::remove(log_);
    }

    std::string endpoint() const { return "http://127.0.0.1:" + std::to_string(port_); }
    // The requests so far, one line each: the file and the Range asked for ("model.safetensors range=").
    QStringList requests() const {
        QStringList lines = QString::fromUtf8(readLog()).split(u'\n', Qt::SkipEmptyParts);
        for (QString& line : lines)
            line.remove(0, line.lastIndexOf(u'/', line.indexOf(u' ')) + 1);
        return lines;
    }

private:
    QByteArray readLog() const {
        QFile file(log_);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    QString log_;
    ChildProcess server_;
    int port_;
};

} // namespace orvane::speech::testing
