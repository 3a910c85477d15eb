/*
 * Runs a private dbus-daemon for a test. start writes a session-bus configuration into the
 * temporary folder, launches the daemon on it and reads the address the daemon prints. The
 * destructor stops the daemon. address() means something only after start succeeded, and error()
 * holds the reason for the last failure.
 */
#include "PrivateBus.h"

#include <QElapsedTimer>
#include <QFile>
#include <QUuid>

namespace testsupport {

PrivateBus::~PrivateBus()
{
    // Asks the daemon to end, and kills it only if it has not exited within five seconds, so it
    // does not outlive the test.
    if (m_daemon.state() != QProcess::NotRunning) {
        m_daemon.terminate();
        if (!m_daemon.waitForFinished(5000)) {
            m_daemon.kill();
            m_daemon.waitForFinished(5000);
        }
    }
}

bool PrivateBus::start(int timeoutMs)
{
    if (!m_dir.isValid()) {
        m_error = QStringLiteral("no temporary folder");
        return false;
    }
    const QString config = m_dir.filePath(QStringLiteral("bus.conf"));
    QFile file(config);
    if (!file.open(QIODevice::WriteOnly)) {
        m_error = file.errorString();
        return false;
    }
    // A fresh UUID in the abstract socket name makes each start's address unique. The policy lets
    // every connection own any name and send anywhere.
    file.write(QStringLiteral("<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                              " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                              "<busconfig><type>session</type><listen>unix:abstract=%1</listen><auth>EXTERNAL</auth>\n"
                              "<policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
                              "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n")
                   .arg(QStringLiteral("lorvanta-test-bus-") + QUuid::createUuid().toString(QUuid::Id128))
                   .toUtf8());
    file.close();

    m_daemon.setProcessChannelMode(QProcess::SeparateChannels);
    // --nofork keeps the daemon as this QProcess's child so the destructor can stop it.
    // --print-address writes the address as one line on standard output.
    m_daemon.start(QStringLiteral("dbus-daemon"), {QStringLiteral("--config-file=") + config,
                                                   QStringLiteral("--nofork"), QStringLiteral("--print-address")});
    if (!m_daemon.waitForStarted(timeoutMs)) {
        m_error = QStringLiteral("dbus-daemon did not start: ") + m_daemon.errorString();
        return false;
    }
    QElapsedTimer timer;
    timer.start();
    // Polls in 100 ms steps until a whole line can be read, the daemon stops running, or the
    // timeout passes.
    while (!m_daemon.canReadLine() && m_daemon.state() == QProcess::Running && timer.elapsed() < timeoutMs)
        m_daemon.waitForReadyRead(100);
    m_address = QString::fromUtf8(m_daemon.readLine().trimmed());
    // An empty line reports whether the daemon is still running or its exit code, along with all
    // it wrote to standard error.
    if (m_address.isEmpty()) {
        m_error = QStringLiteral("dbus-daemon gave no address (%1): %2")
                      .arg(m_daemon.state() == QProcess::Running
                               ? QStringLiteral("still running after %1 ms").arg(timer.elapsed())
                               : QStringLiteral("exited with %1").arg(m_daemon.exitCode()),
                           QString::fromLocal8Bit(m_daemon.readAllStandardError()));
        return false;
    }
    return true;
}

} // namespace testsupport
