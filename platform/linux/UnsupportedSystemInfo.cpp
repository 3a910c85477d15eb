/*
 * Answers system questions from the kernel and local files. The version test always logs and
 * returns false. The architecture comes from uname, and the description joins the kernel release
 * with os-release's PRETTY_NAME. The machine identifier is read from the configured path and
 * accepted only in one exact form.
 */
#include "platform/linux/UnsupportedSystemInfo.h"

#include <QByteArray>
#include <QFile>
#include <QList>
#include <QRegularExpression>

#include <sys/utsname.h>

#include "platform/linux/Unsupported.h"

namespace platform {
namespace linuxos {

bool UnsupportedSystemInfo::versionAtLeast(quint32 major, quint32 minor, quint32 servicePackMajor)
{
    unsupported("SystemInfo.versionAtLeast");
    return false; // no version of the other system runs here
}

quint16 UnsupportedSystemInfo::nativeArchitecture()
{
    // Zero-filled so that machine reads as empty, never garbage, if uname fails.
    struct utsname name = {};
    // A failed uname or any machine other than aarch64, such as x86_64 or armv7l, reports Amd64.
    if (::uname(&name) == 0 && QByteArray(name.machine) == "aarch64")
        return ArchitectureArm64;
    return ArchitectureAmd64;
}

QString UnsupportedSystemInfo::description()
{
    struct utsname name = {};
    QString text = QStringLiteral("Linux");
    // The release is appended only when uname succeeds. Otherwise the text begins with just
    // "Linux".
    if (::uname(&name) == 0)
        text += QLatin1Char(' ') + QString::fromLatin1(name.release);
    // The distribution's own name from os-release (a small text file; only its first 64 KiB are read), in /etc
    // or else where the system ships it.
    QFile file(QStringLiteral("/etc/os-release"));
    // /usr/lib/os-release is tried only when the /etc file is absent. If neither opens, the
    // description is the kernel part alone.
    if (!file.exists())
        file.setFileName(QStringLiteral("/usr/lib/os-release"));
    if (file.open(QIODevice::ReadOnly)) {
        const QList<QByteArray> lines = file.read(64 * 1024).split('\n');
        for (const QByteArray& line : lines) {
            if (!line.startsWith("PRETTY_NAME="))
                continue;
            // sizeof counts the trailing NUL, so subtracting one skips exactly the 12 characters
            // of "PRETTY_NAME=".
            QByteArray value = line.mid(int(sizeof("PRETTY_NAME=")) - 1).trimmed();
            // Strips one matching pair of quotes: "Debian GNU/Linux 12 (bookworm)" in double
            // quotes becomes the bare name. A lone quote (size 1) or mismatched quotes are kept as
            // they are.
            if (value.size() >= 2 && (value.startsWith('"') || value.startsWith('\'')) && value.endsWith(value.at(0)))
                value = value.mid(1, value.size() - 2);
            // An empty value adds nothing, and simplified() collapses runs of inner whitespace to
            // single spaces.
            if (!value.isEmpty())
                text += QLatin1Char(' ') + QString::fromUtf8(value).simplified();
            // Stops at the first PRETTY_NAME line, even an empty one, so later duplicates are
            // ignored.
            break;
        }
    }
    return text;
}

QString UnsupportedSystemInfo::machineIdentifier()
{
    QFile file(m_machineIdPath);
    // A missing or unreadable file gives an empty identifier, not an error.
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    // At most 64 bytes are read. trimmed() drops the trailing newline, so a 32-digit line passes.
    const QByteArray id = file.read(64).trimmed();
    // Exactly 32 lowercase hex digits: uppercase digits, 31 or 33 characters, or any other text
    // yield an empty string.
    static const QRegularExpression hex32(QStringLiteral("^[0-9a-f]{32}$"));
    return hex32.match(QString::fromLatin1(id)).hasMatch() ? QString::fromLatin1(id) : QString();
}

} // namespace linuxos
} // namespace platform
