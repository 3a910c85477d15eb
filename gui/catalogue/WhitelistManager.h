#pragma once

#include <QObject>
#include <QSharedPointer>
#include <QString>

#include "gui/catalogue/Whitelist.h"

// Finds and loads the default application list: the file given on the command line, which then becomes the
// stored default for later starts, else the stored default "applist.xml" in the user's data directory.
class WhitelistManager : public QObject
{
    Q_OBJECT
public:
    explicit WhitelistManager(const QString& listFile, QObject* parent = nullptr);

    // A new list: the built-in entries and those of the given file or of the stored default.
    QSharedPointer<Whitelist> load();
    // Takes a list file shipped later: loads it as load() does and announces the result.
    void replaceList(const QString& listFile);

    const QString& defaultListPath() const { return m_defaultListPath; }
    const QString& listFile() const { return m_listFile; }

signals:
    void newListReady(QSharedPointer<Whitelist> list);

private:
    // Stores the bytes of a list that parsed as the default file, by a complete new file renamed over it.
    bool saveAsDefault(const QByteArray& data);

    QString m_listFile;
    QString m_defaultListPath;
};

Q_DECLARE_METATYPE(QSharedPointer<Whitelist>)
