/*
 * Keeps a security identifier as its text and sorts it into user or service accounts by the number
 * in its fourth '-'-separated field. Streaming writes the text and reads it back through the
 * length-checked bounded reader.
 */
#include "common/SecurityIdentifier.h"
#include "common/WireText.h"

#include <QVector>

SecurityIdentifier::SecurityIdentifier(const QString& text) : m_text(text) {}

QStringList SecurityIdentifier::parts() const
{
    return m_text.isEmpty() ? QStringList() : m_text.split(QLatin1Char('-'));
}

int SecurityIdentifier::fourthPart() const
{
    // For "S-1-5-21-100" the pieces are S, 1, 5, 21, 100, so index 3 gives 21. Fewer than four
    // pieces, or a piece that is not decimal, gives -1, which matches neither account kind.
    const QVector<QStringRef> parts = m_text.splitRef(QLatin1Char('-'));
    if (parts.size() < 4)
        return -1;
    bool ok = false;
    const int value = parts.at(3).toInt(&ok, 10);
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
    in >> ServiceControl::bounded(text);
    sid = SecurityIdentifier(text);
    return in;
}
