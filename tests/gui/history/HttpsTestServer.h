#pragma once

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QSslCertificate>
#include <QSslKey>
#include <QTcpServer>

// A small HTTPS server on 127.0.0.1 for the reporting tests: records every request and answers each with a
// chosen status, or cuts the connection once the request has arrived.
class HttpsTestServer : public QTcpServer
{
    Q_OBJECT
public:
    struct Request
    {
        QByteArray method;
        QByteArray path;
        QMap<QByteArray, QByteArray> headers; // names in lower case
        QByteArray body;
    };
    enum Mode { Answer, Cut };

    HttpsTestServer(const QSslCertificate& certificate, const QSslKey& key);
    bool listenOnLoopback() { return listen(QHostAddress::LocalHost, 0); }
    QString url(const QString& path) const;
    void setStatus(int status) { m_status = status; }
    void setMode(Mode mode) { m_mode = mode; }
    QList<Request> requests;

protected:
    void incomingConnection(qintptr descriptor) override;

private:
    QSslCertificate m_certificate;
    QSslKey m_key;
    int m_status = 200;
    Mode m_mode = Answer;
};
