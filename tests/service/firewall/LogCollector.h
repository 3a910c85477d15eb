#pragma once

#include <QMutex>
#include <QMutexLocker>
#include <QStringList>
#include <QtGlobal>

// Collects the messages of one logging category while it lives (from any thread), so a test can assert on
// the lines that are the observable behaviour. Other categories pass to the previous handler.
class LogCollector
{
public:
    explicit LogCollector(const char* category = "lorvanta.firewall") : m_category(category)
    {
        instance() = this;
        m_previous = qInstallMessageHandler(&LogCollector::handle);
    }
    ~LogCollector()
    {
        qInstallMessageHandler(m_previous);
        instance() = nullptr;
    }

    QStringList lines() const
    {
        QMutexLocker lock(&m_mutex);
        return m_lines;
    }
    // Lines that contain the text.
    QStringList matching(const QString& text) const { return lines().filter(text); }
    bool contains(const QString& text) const { return !matching(text).isEmpty(); }
    void clear()
    {
        QMutexLocker lock(&m_mutex);
        m_lines.clear();
    }

private:
    static LogCollector*& instance()
    {
        static LogCollector* current = nullptr;
        return current;
    }
    static void handle(QtMsgType type, const QMessageLogContext& context, const QString& message)
    {
        LogCollector* self = instance();
        if (self && context.category && qstrcmp(context.category, self->m_category) == 0) {
            QMutexLocker lock(&self->m_mutex);
            self->m_lines.append(message);
            return;
        }
        if (self && self->m_previous)
            self->m_previous(type, context, message);
    }

    const char* m_category;
    QtMessageHandler m_previous = nullptr;
    mutable QMutex m_mutex;
    QStringList m_lines;
};
