#include "common/SecurityIdentifier.h"

SecurityIdentifier::SecurityIdentifier(const QString& text) : m_text(text), m_parts(text.split(QLatin1Char('-')))
{
    if (m_text.isEmpty())
        m_parts.clear();
}

int SecurityIdentifier::fourthPart() const
{
    if (m_parts.size() < 4)
        return -1;
    bool ok = false;
    const int value = m_parts.at(3).toInt(&ok, 10);
    return ok ? value : -1;
}

bool SecurityIdentifier::isUserAccount() const
{
    return fourthPart() == 21;
}

bool SecurityIdentifier::isServiceAccount() const
{
    const int value = fourthPart();
    return value == 18 || value == 19 || value == 20;
}

QDataStream& operator<<(QDataStream& out, const SecurityIdentifier& sid)
{
    return out << sid.text();
}

QDataStream& operator>>(QDataStream& in, SecurityIdentifier& sid)
{
    QString text;
    in >> text;
    sid = SecurityIdentifier(text);
    return in;
}
