#pragma once

#include <QDataStream>
#include <QHash>
#include <QMetaType>
#include <QString>
#include <QStringList>

// A security identifier (S-1-5-21-...) held as its text form.
class SecurityIdentifier
{
public:
    SecurityIdentifier() = default;
    explicit SecurityIdentifier(const QString& text);

    const QString& text() const { return m_text; }
    // The text split at '-' (none for an empty identifier); made on demand, as few callers look at the parts.
    QStringList parts() const;
    bool isEmpty() const { return m_text.isEmpty(); }

    // A local or domain user account: the fourth part is 21.
    bool isUserAccount() const;
    // LocalSystem, LocalService or NetworkService: the fourth part is 18, 19 or 20.
    bool isServiceAccount() const;

    bool operator==(const SecurityIdentifier& other) const { return m_text == other.m_text; }
    bool operator!=(const SecurityIdentifier& other) const { return m_text != other.m_text; }

private:
    int fourthPart() const;

    QString m_text;
};

inline uint qHash(const SecurityIdentifier& sid, uint seed = 0)
{
    return qHash(sid.text(), seed);
}

QDataStream& operator<<(QDataStream& out, const SecurityIdentifier& sid);
QDataStream& operator>>(QDataStream& in, SecurityIdentifier& sid);

Q_DECLARE_METATYPE(SecurityIdentifier)
