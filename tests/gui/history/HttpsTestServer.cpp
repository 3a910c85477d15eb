/*
 * Each loopback connection becomes a TLS server socket with the given certificate and key; its
 * bytes are buffered until the headers and the Content-Length body are complete, then parsed into
 * a Request appended to requests. In Cut mode the connection is then aborted; otherwise the set
 * status and a {} JSON body are sent and the connection is closed.
 */
#include "HttpsTestServer.h"

#include <QSslSocket>

HttpsTestServer::HttpsTestServer(const QSslCertificate& certificate, const QSslKey& key)
    : m_certificate(certificate), m_key(key)
{
}

QString HttpsTestServer::url(const QString& path) const
{
    return QStringLiteral("https://127.0.0.1:%1%2").arg(serverPort()).arg(path);
}

void HttpsTestServer::incomingConnection(qintptr descriptor)
{
    auto* socket = new QSslSocket(this);
    if (!socket->setSocketDescriptor(descriptor)) {
        delete socket;
        return;
    }
    socket->setLocalCertificate(m_certificate);
    socket->setPrivateKey(m_key);
    // Shared by the lambda across readyRead calls, since headers and body may arrive in several
    // reads.
    auto buffer = QSharedPointer<QByteArray>::create();
    connect(socket, &QSslSocket::readyRead, this, [this, socket, buffer] {
        buffer->append(socket->readAll());
        const int end = buffer->indexOf("\r\n\r\n");
        if (end < 0)
            return;
        Request request;
        const QList<QByteArray> lines = buffer->left(end).split('\n');
        const QList<QByteArray> first = lines.value(0).trimmed().split(' ');
        request.method = first.value(0);
        request.path = first.value(1);
        for (int i = 1; i < lines.size(); ++i) {
            const int colon = lines.at(i).indexOf(':');
            if (colon > 0)
                request.headers.insert(lines.at(i).left(colon).trimmed().toLower(),
                                       lines.at(i).mid(colon + 1).trimmed());
        }
        // A missing or non-numeric length reads as 0, so a request without a body is complete at
        // the blank line; with the blank line at end 100 and length 5, 109 bytes are needed.
        const int length = request.headers.value("content-length").toInt();
        if (buffer->size() < end + 4 + length)
            return;
        request.body = buffer->mid(end + 4, length);
        requests.append(request);
        buffer->clear();
        if (m_mode == Cut) {
            socket->abort();
            socket->deleteLater();
            return;
        }
        const QByteArray body("{}");
        socket->write("HTTP/1.1 " + QByteArray::number(m_status) +
                      " Status\r\nContent-Type: application/json\r\n"
                      "Content-Length: " +
                      QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n" + body);
        socket->disconnectFromHost();
    });
    // Every socket that disconnects, after a reply or from the client's side, deletes itself
    // later.
    connect(socket, &QSslSocket::disconnected, socket, &QObject::deleteLater);
    socket->startServerEncryption();
}
