/*
 * Builds and removes a pair of network namespaces by running the ip command once per step. Names
 * come from the test program's process id, so test programs running at the same time get distinct
 * namespaces and veth ends. create runs its steps in order and stops at the first failure. The
 * destructor deletes both namespaces once create has made at least one of them.
 */
#include "tests/support/NamespacePair.h"

#include <QCoreApplication>
#include <QProcess>

namespace testsupport {

const QString NamespacePair::addressA4 = QStringLiteral("198.51.100.1");
const QString NamespacePair::addressB4 = QStringLiteral("198.51.100.2");
const QString NamespacePair::addressA6 = QStringLiteral("2001:db8::1");
const QString NamespacePair::addressB6 = QStringLiteral("2001:db8::2");

NamespacePair::NamespacePair()
{
    // For example, process id 4242 gives namespaces lvsa4242 and lvsb4242; create names the veth
    // ends the same way.
    const QString id = QString::number(QCoreApplication::applicationPid());
    m_a = QStringLiteral("lvsa") + id;
    m_b = QStringLiteral("lvsb") + id;
}

NamespacePair::~NamespacePair()
{
    if (!m_created)
        return;
    // Results are not checked; if only A was made, deleting B simply fails.
    run(QStringLiteral("ip"), {"netns", "del", m_a});
    run(QStringLiteral("ip"), {"netns", "del", m_b});
}

bool NamespacePair::run(const QString& program, const QStringList& arguments, QByteArray* output)
{
    QProcess process;
    process.start(program, arguments);
    // A command still running after 60000 ms is killed, waited for and counted as failed, and
    // output is left untouched.
    if (!process.waitForFinished(60000)) {
        process.kill();
        process.waitForFinished();
        return false;
    }
    if (output)
        *output = process.readAllStandardOutput() + process.readAllStandardError();
    return process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

bool NamespacePair::create(QString* error)
{
    const QString id = QString::number(QCoreApplication::applicationPid());
    const QString vethA = QStringLiteral("lvsa") + id, vethB = QStringLiteral("lvsb") + id;
    const QString ip = QStringLiteral("ip");
    // The nodad flag skips IPv6 duplicate address detection, so the IPv6 addresses are usable as
    // soon as they are added.
    const QList<QStringList> steps{
        {"netns", "add", m_a},
        {"netns", "add", m_b},
        // Created directly inside A, so the pair never appears among the machine's own interfaces.
        {"-n", m_a, "link", "add", vethA, "type", "veth", "peer", "name", vethB, "netns", m_b},
        {"-n", m_a, "addr", "add", addressA4 + "/24", "dev", vethA},
        {"-n", m_b, "addr", "add", addressB4 + "/24", "dev", vethB},
        {"-n", m_a, "addr", "add", addressA6 + "/64", "dev", vethA, "nodad"},
        {"-n", m_b, "addr", "add", addressB6 + "/64", "dev", vethB, "nodad"},
        {"-n", m_a, "link", "set", "lo", "up"},
        {"-n", m_b, "link", "set", "lo", "up"},
        {"-n", m_a, "link", "set", vethA, "up"},
        {"-n", m_b, "link", "set", vethB, "up"},
    };
    for (const QStringList& step : steps) {
        QByteArray out;
        if (!run(ip, step, &out)) {
            if (error)
                *error = QStringLiteral("ip %1: %2").arg(step.join(QLatin1Char(' ')), QString::fromLocal8Bit(out));
            return false;
        }
        // Only the two netns add steps have three arguments, so after the first of them succeeds,
        // a later failure still leaves cleanup to the destructor.
        if (step.size() == 3)
            m_created = true;
    }
    return true;
}

} // namespace testsupport
