/*
 * Maps uids to Windows-style security identifiers and back. The constructor reads the machine id
 * once and, when it is 32 lowercase hex digits, hashes it into a fixed prefix. sidForUid appends
 * the uid to that prefix and uidForSid strips it off again, so the two are inverses. Root alone
 * maps to S-1-5-18, whether or not the prefix exists.
 */
#include "platform/linux/LinuxAccounts.h"

#include <QCryptographicHash>
#include <QFile>
#include <QRegularExpression>
#include <QtEndian>

#include <fcntl.h>

#include "logging/Logging.h"

namespace platform {
namespace linuxos {

LinuxAccounts::LinuxAccounts(const QString& machineIdPath)
{
    QFile file(machineIdPath);
    QByteArray id;
    if (file.open(QIODevice::ReadOnly))
        id = file.read(64).trimmed();
    static const QRegularExpression hex32(QStringLiteral("^[0-9a-f]{32}$"));
    if (!hex32.match(QString::fromLatin1(id)).hasMatch()) {
        qCWarning(lcPlatform).noquote() << "No usable machine id in" << machineIdPath
                                        << ": only root has a security identifier";
        return;
    }
    // Hashed rather than used as it is, so the SIDs that reach clients do not reveal the machine id.
    const QByteArray digest =
        QCryptographicHash::hash("lorvanta-account-sid:" + id, QCryptographicHash::Sha256);
    // The first twelve bytes of the digest are read as three big-endian 32-bit numbers, which
    // become the three decimal fields of the prefix.
    const auto* bytes = reinterpret_cast<const uchar*>(digest.constData());
    m_prefix = QStringLiteral("S-1-5-21-%1-%2-%3-")
                   .arg(qFromBigEndian<quint32>(bytes))
                   .arg(qFromBigEndian<quint32>(bytes + 4))
                   .arg(qFromBigEndian<quint32>(bytes + 8));
}

QString LinuxAccounts::sidForUid(quint32 uid)
{
    if (uid == 0)
        return QStringLiteral("S-1-5-18");
    if (m_prefix.isEmpty())
        return {};
    return m_prefix + QString::number(uid);
}

bool LinuxAccounts::uidForSid(const QString& sid, quint32* uid)
{
    quint32 found = 0;
    if (sid != QLatin1String("S-1-5-18")) {
        if (m_prefix.isEmpty() || !sid.startsWith(m_prefix))
            return false;
        const QString tail = sid.mid(m_prefix.size());
        bool ok = false;
        found = tail.toUInt(&ok);
        // Exactly the form sidForUid writes: no sign, no leading zeros, and not root's.
        if (!ok || found == 0 || tail != QString::number(found))
            return false;
    }
    // A null uid pointer still gets the yes-or-no answer; for S-1-5-18 the uid written is 0.
    if (uid)
        *uid = found;
    return true;
}

} // namespace linuxos
} // namespace platform
