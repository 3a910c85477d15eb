#pragma once

#include <QObject>
#include <QString>

class QLocalServer;

// Lets a second start of the client bring the running one's window forward instead of only giving up: the
// running client listens on a socket in the user's private runtime directory (only that account can reach it),
// a second start connects and asks it to open its window.
class InstanceActivation : public QObject
{
    Q_OBJECT
public:
    explicit InstanceActivation(QObject* parent = nullptr);
    ~InstanceActivation() override;

    // Listens at path (a socket left there by a client that crashed is replaced: the caller holds the single-
    // instance lock). False, with a log line, when it cannot.
    bool listen(const QString& path);
    // Asks the client listening at path to open its window; true when the request was delivered. Needs no
    // application object or event loop, so a second start can call it before creating one.
    static bool requestActivation(const QString& path);
    // "Lorvanta.activate" in the user's runtime directory.
    static QString defaultPath();

signals:
    void activationRequested();

private:
    void readRequest();

    QLocalServer* m_server = nullptr;
};
