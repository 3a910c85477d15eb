/*
 * Loads the application list from a file given by the caller or, failing that, from a stored
 * default in the user's local data directory, and keeps a copy of any given file that parses as
 * that default for later starts. The constructor works out the default path once and creates its
 * directory, readable only by the owner, when it is missing. load() tries the given file in a list
 * of its own, saves its raw bytes through saveAsDefault() unless it already is the default file,
 * and otherwise falls back to the default file. replaceList() swaps the given path and emits the
 * result of a fresh load(); the object never keeps a list itself.
 */
#include "gui/catalogue/WhitelistManager.h"

#include <QDir>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>

#include "logging/Logging.h"

WhitelistManager::WhitelistManager(const QString& listFile, QObject* parent) : QObject(parent), m_listFile(listFile)
{
    // Registering the shared pointer type lets newListReady carry the list over queued
    // connections, such as one to another thread.
    qRegisterMetaType<QSharedPointer<Whitelist>>();
    const QStringList locations = QStandardPaths::standardLocations(QStandardPaths::AppLocalDataLocation);
    // With no standard location the directory stays empty, which leaves the default path empty, so
    // load() skips the default file and saveAsDefault() refuses to write.
    const QString directory = locations.isEmpty() ? QString() : locations.first();
    if (!directory.isEmpty() && !QFileInfo::exists(directory)) {
        // The user's own data: private to the user.
        if (!QDir().mkpath(directory))
            qCWarning(lcCatalogue) << "Unable to create directory" << directory;
        else
            QFile::setPermissions(directory, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    }
    m_defaultListPath = directory.isEmpty() ? QString() : directory + QStringLiteral("/applist.xml");
}

QSharedPointer<Whitelist> WhitelistManager::load()
{
    auto list = QSharedPointer<Whitelist>::create();
    qCDebug(lcCatalogue) << "Loading whitelist";
    // An empty given path goes straight to the stored default.
    if (!m_listFile.isEmpty()) {
        // Parsed apart, so that a broken file leaves nothing behind in the list the default then fills.
        auto given = QSharedPointer<Whitelist>::create();
        if (given->loadFile(m_listFile)) {
            qCDebug(lcCatalogue) << "Loaded applist from" << m_listFile;
            const QFileInfo givenInfo(m_listFile);
            const QFileInfo defaultInfo(m_defaultListPath);
            // Comparing canonical paths catches the default reached by another spelling, such as a
            // relative path or a symbolic link, so the file is not rewritten onto itself.
            if (defaultInfo.exists() && givenInfo.canonicalFilePath() == defaultInfo.canonicalFilePath())
                qCDebug(lcCatalogue) << "The given list is the default list" << m_defaultListPath;
            else if (saveAsDefault(given->loadedData()))
                qCDebug(lcCatalogue) << "New list saved as default in" << m_defaultListPath;
            // The given list is returned even when storing it as the default failed, since that
            // failure is only logged.
            return given;
        }
        // The parse failure falls through to the stored default, and the list left behind by the
        // failed parse is dropped.
        qCWarning(lcCatalogue) << "Unable to load applist from" << m_listFile << given->errorString();
    }
    if (!m_defaultListPath.isEmpty() && QFileInfo::exists(m_defaultListPath)) {
        if (!list->loadFile(m_defaultListPath, true))
            qCWarning(lcCatalogue) << "Unable to load default applist from" << m_defaultListPath << list->errorString();
        else
            qCDebug(lcCatalogue) << "Loaded default applist from" << m_defaultListPath;
    } else {
        qCDebug(lcCatalogue) << "No applist exists, will use internal defaults.";
    }
    // The list is returned whether or not the default loaded; a failed parse of the default is
    // only logged.
    return list;
}

void WhitelistManager::replaceList(const QString& listFile)
{
    m_listFile = listFile;
    // load() runs at once on the caller's thread, and the signal carries the new list to whoever
    // listens.
    emit newListReady(load());
}

bool WhitelistManager::saveAsDefault(const QByteArray& data)
{
    if (m_defaultListPath.isEmpty())
        return false;
    // The old default stays in place until the new one is complete.
    QSaveFile file(m_defaultListPath);
    // A short write counts as failure; commit() is never reached then, and the unfinished
    // temporary file is discarded, so the previous default remains.
    if (!file.open(QIODevice::WriteOnly) || file.write(data) != data.size() || !file.commit()) {
        qCWarning(lcCatalogue) << "Unable to save the default applist" << m_defaultListPath << file.errorString();
        return false;
    }
    // Permissions are set after commit() because the commit puts a new file in place of the old
    // one.
    QFile::setPermissions(m_defaultListPath, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    return true;
}
