#pragma once

#include <QHash>
#include <QString>

namespace platform {
namespace linuxos {

// The keys of the "[Desktop Entry]" group of a freedesktop desktop entry file, values as written (localized
// keys such as "Name[de]" kept under their full name; the first of a repeated key wins).
class DesktopEntryFile
{
public:
    // Files larger than this are refused unread.
    static constexpr qint64 maxFileSize = 256 * 1024;

    // Reads path; false when it is missing, a symbolic link, not a regular file, too large or unreadable.
    bool load(const QString& path);
    // The same from the file's contents.
    void parse(const QByteArray& data);

    QString value(const QString& key) const { return m_keys.value(key); }
    bool contains(const QString& key) const { return m_keys.contains(key); }
    // A boolean key: only "true" is true.
    bool isTrue(const QString& key) const { return m_keys.value(key).trimmed() == QLatin1String("true"); }

private:
    QHash<QString, QString> m_keys;
};

} // namespace linuxos
} // namespace platform
