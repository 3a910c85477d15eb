// The Debian package as a person installs it: built from this build tree with cpack, inspected with dpkg-deb,
// then installed and purged with dpkg in a scratch root (maintainer scripts run against that root, never the
// machine's own), where nothing of it may stay behind.
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

namespace {

// Outcome of one child process: its exit code and its stdout and stderr merged into one buffer.
struct Run
{
    // -1 marks a process that did not finish in time, did not start or crashed, so any check for
    // code 0 fails.
    int code = -1;
    QByteArray out;
};

// Starts program, optionally in directory, and blocks until it ends. The default limit of 300000
// ms (five minutes) leaves room for a whole cpack run.
Run run(const QString& program, const QStringList& arguments, const QString& directory = QString(), int timeout = 300000)
{
    QProcess process;
    // Merging both channels puts error text from either stream into the QVERIFY2 messages that
    // print out.
    process.setProcessChannelMode(QProcess::MergedChannels);
    if (!directory.isEmpty())
        process.setWorkingDirectory(directory);
    process.start(program, arguments);
    // On timeout or a failed start the default Run comes back, with code -1 and empty output.
    if (!process.waitForFinished(timeout))
        return {};
    // A crash reports -1 instead of the exit code, so a tool that died cannot pass as having
    // returned 0.
    return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1, process.readAll()};
}

// Every file and directory below root, as "/path" text, leaving out dpkg's own database.
QStringList filesBelow(const QString& root)
{
    // Paths come back relative to root with a leading slash, so "<root>/usr/bin" becomes
    // "/usr/bin".
    QStringList found;
    QDirIterator it(root, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        // Cutting root.size() characters assumes root has no trailing slash, which is how
        // QTemporaryDir::path returns it.
        const QString path = it.next().mid(root.size());
        // /var and /var/lib are dropped as well, because they exist only as parents of the dpkg
        // database this test creates itself.
        if (!path.startsWith(QLatin1String("/var/lib/dpkg")) && path != QLatin1String("/var/lib") &&
            path != QLatin1String("/var"))
            found << path;
    }
    // Sorted, the failures appear in the same order on every run.
    found.sort();
    return found;
}

} // namespace

// initTestCase builds the package once and keeps its path and listing, and contents and
// installAndPurgeLeaveNothing both read that shared state.
class tst_Package : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void contents_data();
    void contents();
    void installAndPurgeLeaveNothing();

private:
    // Holds the built .deb for the whole run; it must outlive every use of m_package.
    QTemporaryDir m_output;
    QString m_package;
    // Text of dpkg-deb -c, one line per entry: mode, owner/group, size, time, then the path.
    QString m_listing;
};

void tst_Package::initTestCase()
{
    // Skipping in initTestCase skips every test function, since all of them need dpkg-deb.
    if (QStandardPaths::findExecutable(QStringLiteral("dpkg-deb")).isEmpty())
        QSKIP("dpkg-deb is not installed");
    QVERIFY(m_output.isValid());
    // cpack runs in the build directory with the DEB generator, and -B sends the package into
    // m_output rather than the build tree.
    const Run built = run(QStringLiteral(LORVANTA_CPACK), {QStringLiteral("-G"), QStringLiteral("DEB"),
                                                           QStringLiteral("-B"), m_output.path()},
                          QStringLiteral(LORVANTA_BUILD_DIR));
    QVERIFY2(built.code == 0, built.out.constData());
    // The name follows package_version_architecture and must agree with the control fields checked
    // in installAndPurgeLeaveNothing.
    m_package = m_output.filePath(QStringLiteral("lorvanta_1.0.5_amd64.deb"));
    QVERIFY2(QFile::exists(m_package), built.out.constData());
    const Run listing = run(QStringLiteral("dpkg-deb"), {QStringLiteral("-c"), m_package});
    QCOMPARE(listing.code, 0);
    m_listing = QString::fromUtf8(listing.out);
}

void tst_Package::contents_data()
{
    // Each path is written as dpkg-deb -c prints it, with a leading "./".
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("mode");
    // Programs must be 0755; the data files in the rows below must be 0644.
    QTest::newRow("the service") << QStringLiteral("./usr/bin/LorvantaService") << QStringLiteral("-rwxr-xr-x");
    QTest::newRow("the client") << QStringLiteral("./usr/bin/Lorvanta") << QStringLiteral("-rwxr-xr-x");
    QTest::newRow("the systemd unit") << QStringLiteral("./usr/lib/systemd/system/LorvantaFilter.service")
                                      << QStringLiteral("-rw-r--r--");
    QTest::newRow("the desktop entry") << QStringLiteral("./usr/share/applications/lorvanta.desktop")
                                       << QStringLiteral("-rw-r--r--");
    QTest::newRow("the autostart entry") << QStringLiteral("./etc/xdg/autostart/lorvanta.desktop")
                                         << QStringLiteral("-rw-r--r--");
    QTest::newRow("the application icon, small") << QStringLiteral("./usr/share/icons/hicolor/16x16/apps/lorvanta.png")
                                                 << QStringLiteral("-rw-r--r--");
    QTest::newRow("the application icon, large") << QStringLiteral("./usr/share/icons/hicolor/256x256/apps/lorvanta.png")
                                                 << QStringLiteral("-rw-r--r--");
}

void tst_Package::contents()
{
    QFETCH(QString, path);
    QFETCH(QString, mode);
    // A line looks like "-rwxr-xr-x root/root 12345 <time> ./usr/bin/LorvantaService".
    const QStringList lines = m_listing.split(QLatin1Char('\n'));
    bool found = false;
    for (const QString& line : lines) {
        // endsWith rather than contains, so the client's path does not also match the service's
        // line, which only starts with it.
        if (line.endsWith(QLatin1Char(' ') + path)) {
            found = true;
            // Every matching line is checked, so a second entry for the same path with another
            // mode also fails.
            QVERIFY2(line.startsWith(mode + QLatin1Char(' ')), qPrintable(line));
            QVERIFY2(line.contains(QLatin1String(" root/root ")), qPrintable(line));
        }
    }
    // When the path is absent, the whole listing is printed.
    QVERIFY2(found, qPrintable(m_listing));
}

void tst_Package::installAndPurgeLeaveNothing()
{
    // The control part: name, version, architecture and the three maintainer scripts.
    const Run info = run(QStringLiteral("dpkg-deb"), {QStringLiteral("-f"), m_package, QStringLiteral("Package"),
                                                      QStringLiteral("Version"), QStringLiteral("Architecture")});
    // dpkg-deb -f prints the requested fields as "Field: value" lines in the order asked.
    QCOMPARE(info.code, 0);
    QCOMPARE(info.out, QByteArray("Package: lorvanta\nVersion: 1.0.5\nArchitecture: amd64\n"));
    QTemporaryDir control;
    // -e extracts the control members (control file and maintainer scripts) into the temporary
    // directory.
    QCOMPARE(run(QStringLiteral("dpkg-deb"), {QStringLiteral("-e"), m_package, control.path()}).code, 0);
    for (const char* script : {"postinst", "prerm", "postrm"}) {
        QFile file(control.filePath(QLatin1String(script)));
        QVERIFY2(file.exists(), script);
        // Only the owner's execute bit is required.
        QVERIFY(file.permissions() & QFileDevice::ExeOwner);
    }

    QTemporaryDir root;
    // A bare dpkg database (info, updates, and empty status and available files), so dpkg can use
    // the scratch root as its administrative directory.
    QVERIFY(QDir().mkpath(root.filePath(QStringLiteral("var/lib/dpkg/info"))));
    QVERIFY(QDir().mkpath(root.filePath(QStringLiteral("var/lib/dpkg/updates"))));
    for (const char* name : {"var/lib/dpkg/status", "var/lib/dpkg/available"}) {
        QFile file(root.filePath(QLatin1String(name)));
        // Opening for writing creates the empty file; it closes when file leaves scope.
        QVERIFY(file.open(QIODevice::WriteOnly));
    }
    // Scripts run without chroot but are told the root ($DPKG_ROOT); the libraries the package depends on are
    // not in the scratch root's database.
    const QStringList dpkg = {QStringLiteral("--root=") + root.path(), QStringLiteral("--force-script-chrootless"),
                              QStringLiteral("--force-depends"), QStringLiteral("--log=/dev/null")};
    const Run installed = run(QStringLiteral("dpkg"), dpkg + QStringList{QStringLiteral("-i"), m_package});
    QVERIFY2(installed.code == 0, installed.out.constData());
    QVERIFY(QFile::exists(root.filePath(QStringLiteral("usr/bin/LorvantaService"))));
    QFile unit(root.filePath(QStringLiteral("usr/lib/systemd/system/LorvantaFilter.service")));
    QVERIFY(unit.open(QIODevice::ReadOnly));
    const QByteArray unitText = unit.readAll();
    // Each line is matched with its newline, so a longer value such as an extra argument does not
    // pass.
    QVERIFY(unitText.contains("ExecStart=/usr/bin/LorvantaService -exec\n"));
    QVERIFY(unitText.contains("RuntimeDirectory=lorvanta\n"));

    // What a running service leaves: its pinned denies and its socket's directory.
    QVERIFY(QDir().mkpath(root.filePath(QStringLiteral("sys/fs/bpf/lorvanta"))));
    QVERIFY(QDir().mkpath(root.filePath(QStringLiteral("run/lorvanta"))));
    // An empty file at the pin path is enough to give the purge something it has to remove.
    QFile pin(root.filePath(QStringLiteral("sys/fs/bpf/lorvanta/connect4")));
    QVERIFY(pin.open(QIODevice::WriteOnly));
    pin.close();
    // The enablement link is placed where systemctl enable would put it, pointing at the unit's
    // absolute path.
    QFile enabled(root.filePath(QStringLiteral("etc/systemd/system/multi-user.target.wants/LorvantaFilter.service")));
    QVERIFY(QDir().mkpath(QFileInfo(enabled).path()));
    QVERIFY(QFile::link(QStringLiteral("/usr/lib/systemd/system/LorvantaFilter.service"), enabled.fileName()));

    // -P purges by package name, which removes the files and runs prerm and postrm.
    const Run purged = run(QStringLiteral("dpkg"), dpkg + QStringList{QStringLiteral("-P"), QStringLiteral("lorvanta")});
    QVERIFY2(purged.code == 0, purged.out.constData());
    // Empty directories of the file system's own layout may stay; no file may.
    for (const QString& path : filesBelow(root.path()))
        QVERIFY2(QFileInfo(root.path() + path).isDir() && !QFileInfo(root.path() + path).isSymLink(), qPrintable(path));
    // Both directories must be removed outright, not just emptied.
    QVERIFY(!QFileInfo::exists(root.filePath(QStringLiteral("sys/fs/bpf/lorvanta"))));
    QVERIFY(!QFileInfo::exists(root.filePath(QStringLiteral("run/lorvanta"))));
}

// A QCoreApplication is enough; nothing here needs a GUI.
QTEST_GUILESS_MAIN(tst_Package)
#include "tst_package.moc"
