#pragma once

#include <QAbstractSocket>
#include <QFile>
#include <QHostAddress>
#include <QRandomGenerator>
#include <QTcpServer>
#include <QUdpSocket>

#include <algorithm>
#include <stdexcept>

namespace murvello::testing {

// A loopback port free for UDP and TCP a moment ago, for a program the test
// starts to bind. It lies below the ports the system hands to sockets bound
// to port 0: on a busy machine other tests' clients and a DNS proxy's fresh
// upstream sockets take those by the thousand, and one could take the port
// between this check and the program's bind.
inline quint16 freeLoopbackPort() {
    int handedOutFrom = 32768;
    QFile range(QStringLiteral("/proc/sys/net/ipv4/ip_local_port_range"));
    if (range.open(QIODevice::ReadOnly)) {
        bool ok = false;
        const int low = QString::fromLatin1(range.readAll()).simplified().section(QLatin1Char(' '), 0, 0).toInt(&ok);
        if (ok) handedOutFrom = low;
    }
    const int highest = std::max(handedOutFrom - 1, 2048);
    for (int attempt = 0; attempt < 200; ++attempt) {
        const auto port = static_cast<quint16>(QRandomGenerator::global()->bounded(1024, highest + 1));
        QUdpSocket udp;
        if (!udp.bind(QHostAddress::LocalHost, port, QAbstractSocket::DontShareAddress)) continue;
        QTcpServer tcp;
        if (tcp.listen(QHostAddress::LocalHost, port)) return port;
    }
    throw std::runtime_error("no free loopback port");
}

}  // namespace murvello::testing
