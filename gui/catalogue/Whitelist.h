#pragma once

#include <QList>
#include <QRegularExpression>
#include <QString>

class ApplicationBundle;

// The default application list: built-in entries for the system's essential components (as the platform names
// them), then the entries of an applist.xml file. Answers, for a bundle the user has not set by hand, whether it
// may use the network while the filter is on and whether it is listed at all.
class Whitelist
{
public:
    struct Entry
    {
        QRegularExpression pattern;
        QString text; // the pattern as the dump shows it (without the matching bounds)
        bool hidden = false;
        bool allow = true;
        bool overrideUserAction = false;
    };

    struct Match
    {
        bool found = false;
        bool hidden = false;
        bool allow = false;
        bool overrideUserAction = false;
    };

    // Files larger than this are refused unread.
    static constexpr qint64 maxFileSize = 16 * 1024 * 1024;
    // Identifiers longer than this are skipped.
    static constexpr int maxIdentifierLength = 4096;

    // A list holding the built-in entries.
    Whitelist();

    // Reads the entries of a list file and appends them; false when the file cannot be used or holds an
    // error (the entries read before the error stay). Large, non-regular and unreadable files are refused
    // before anything is read; with noFollow a symbolic link is refused too.
    bool loadFile(const QString& path, bool noFollow = false);
    // The same from the file's contents.
    bool loadData(const QByteArray& data);
    // The bytes of the file that the last successful loadFile read.
    const QByteArray& loadedData() const { return m_data; }
    // "%0, line %1, column %2" of the last error.
    QString errorString() const;

    const QList<Entry>& entries() const { return m_entries; }
    // The first entry whose pattern finds a match in the subject.
    Match match(const QString& subject) const;
    // One line per entry, for the diagnostic window.
    QString dump() const;

    // Applies the list to a bundle the caller holds locked for writing: enabled, hidden and the user-changed
    // flag. True when an entry matched the bundle's name or one of its components.
    bool updateBundleDefaults(ApplicationBundle& bundle) const;

    // The pattern of an identifier: environment references expanded with their values taken literally; "\",
    // "(" and ")" of the identifier made literal, everything else left to the expression. Built-in entries
    // are wholly literal and match the whole subject only.
    static QString patternFor(const QString& identifier, bool builtIn);

private:
    void addEntry(const QString& identifier, bool hidden, bool allow, bool overrideUserAction, bool builtIn);

    QList<Entry> m_entries;
    QString m_error;
    qint64 m_errorLine = 0;
    qint64 m_errorColumn = 0;
    QByteArray m_data;
};
