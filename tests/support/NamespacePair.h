#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

namespace testsupport {

// Two network namespaces joined by a veth pair, for traffic that is counted and refused without touching the
// machine's own interfaces: A has 198.51.100.1 and 2001:db8::1, B 198.51.100.2 and 2001:db8::2, and neither has
// a route out. Needs root and iproute2; the destructor deletes both namespaces.
class NamespacePair
{
public:
    static const QString addressA4, addressB4, addressA6, addressB6;

    NamespacePair();
    ~NamespacePair();
    NamespacePair(const NamespacePair&) = delete;
    NamespacePair& operator=(const NamespacePair&) = delete;

    // False with *error (the failing command's output) when a step fails.
    bool create(QString* error);
    const QString& a() const { return m_a; }
    const QString& b() const { return m_b; }

    // Runs a command to its end (60 s at most); true when it exited with 0.
    static bool run(const QString& program, const QStringList& arguments, QByteArray* output = nullptr);

private:
    QString m_a;
    QString m_b;
    bool m_created = false;
};

} // namespace testsupport
