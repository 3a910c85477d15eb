/*
 * Checks platform::ensurePrivateDirectory directly against prepared paths, then starts the real
 * programs to see how they treat their runtime directory. Each program run gets an environment
 * without XDG_RUNTIME_DIR and with TMPDIR pointed at a fresh temporary directory, so the programs
 * look for their runtime directory inside it. runtimePath builds the name expected there from the
 * effective uid. After a run the tests look at the exit code, stderr and the files left on disk.
 */
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>
#include <unistd.h>

#include "platform/Platform.h"
#include "tests/support/TestSupport.h"

// Another local account may create the runtime directory before the programs do (when XDG_RUNTIME_DIR is
// unset it lies in the shared temporary directory) and plant symbolic links in it. Both programs must then
// refuse to start and write nothing through the links.
class tst_RuntimeDirectory : public QObject
{
    Q_OBJECT
private slots:
    void privateDirectoryRules_data();
    void privateDirectoryRules();
    void plantedDirectoryStopsBothPrograms_data();
    void plantedDirectoryStopsBothPrograms();
    void freshDirectoryIsCreatedPrivate();

private:
    // Starts program in the prepared environment without waiting. The QProcess is a child of the
    // test object, so it is deleted with it.
    QProcess* run(const QString& program, const QStringList& arguments, const QString& tmp);
};

namespace {
// For tmp "/tmp/x" and euid 1000 this gives "/tmp/x/lorvanta-runtime-1000".
QString runtimePath(const QString& tmp)
{
    return tmp + QStringLiteral("/lorvanta-runtime-%1").arg(::geteuid());
}

// Empty when the build defines no client binary; the client data row is then left out.
QString clientBinary()
{
#ifdef LORVANTA_CLIENT_BINARY
    return QStringLiteral(LORVANTA_CLIENT_BINARY);
#else
    return QString();
#endif
}
} // namespace

QProcess* tst_RuntimeDirectory::run(const QString& program, const QStringList& arguments, const QString& tmp)
{
    auto* process = new QProcess(this);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Without XDG_RUNTIME_DIR the programs fall back to TMPDIR, which points into tmp.
    env.remove(QStringLiteral("XDG_RUNTIME_DIR"));
    env.insert(QStringLiteral("TMPDIR"), tmp);
    // Keeps any configuration the programs write inside tmp.
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), tmp + QStringLiteral("/config"));
    // A scenario set in the test's own environment must not reach the programs.
    env.remove(QStringLiteral("LORVANTA_SIM_SCENARIO"));
    process->setProcessEnvironment(env);
    process->start(program, arguments);
    return process;
}

void tst_RuntimeDirectory::privateDirectoryRules_data()
{
    QTest::addColumn<QString>("setup");
    QTest::addColumn<bool>("accepted");
    QTest::addColumn<QString>("problem");
    // setup picks how the path is prepared. problem is a substring the error must contain when the
    // path is refused.
    QTest::newRow("missing: created 0700") << "missing" << true << QString();
    QTest::newRow("own directory 0700") << "0700" << true << QString();
    QTest::newRow("own directory 0777") << "0777" << false << "has mode 0777, not 0700";
    QTest::newRow("own directory 0750") << "0750" << false << "has mode 0750, not 0700";
    QTest::newRow("symbolic link to an own 0700 directory") << "link" << false << "is a symbolic link";
    QTest::newRow("a plain file") << "file" << false << "is not a directory";
    QTest::newRow("owned by another uid") << "other" << false << "is owned by uid 65534";
}

void tst_RuntimeDirectory::privateDirectoryRules()
{
    QFETCH(QString, setup);
    QFETCH(bool, accepted);
    QFETCH(QString, problem);
    // chown to another uid succeeds only for root, so this row is skipped otherwise.
    if (setup == QLatin1String("other") && ::geteuid() != 0)
        QSKIP("giving a directory to another uid needs root");
    QTemporaryDir base;
    const QString path = base.filePath(QStringLiteral("run"));
    const QByteArray native = QFile::encodeName(path);
    if (setup == QLatin1String("0700") || setup == QLatin1String("0777") || setup == QLatin1String("0750") ||
        setup == QLatin1String("other")) {
        // mkdir's mode is reduced by the umask, so chmod afterwards sets the exact mode the row
        // asks for.
        QVERIFY(::mkdir(native.constData(), 0700) == 0);
        QVERIFY(::chmod(native.constData(), setup == QLatin1String("0777")   ? 0777
                                            : setup == QLatin1String("0750") ? 0750
                                                                             : 0700) == 0);
        if (setup == QLatin1String("other"))
            QVERIFY(::chown(native.constData(), 65534, 65534) == 0);
    } else if (setup == QLatin1String("link")) {
        QVERIFY(QDir(base.path()).mkdir(QStringLiteral("real")));
        // The path itself is a symbolic link to a real directory, and it must be refused however
        // good the target is.
        QVERIFY(QFile::link(base.filePath(QStringLiteral("real")), path));
    } else if (setup == QLatin1String("file")) {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
    }
    QString error;
    // Returns whether the path is accepted and fills error only when it is refused.
    QCOMPARE(platform::ensurePrivateDirectory(path, &error), accepted);
    if (accepted) {
        QFileInfo info(path);
        QVERIFY(info.isDir() && !info.isSymLink());
        // 0x7777 keeps the four permission nibbles (owner, user, group, other). The expected value
        // has rwx for owner and user only, which is mode 0700.
        QCOMPARE(int(info.permissions() & 0x7777), int(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner |
                                                       QFile::ReadUser | QFile::WriteUser | QFile::ExeUser));
    } else {
        // The error must name the path first, as "<path>: <problem>".
        QVERIFY2(error.startsWith(path + QStringLiteral(": ")) && error.contains(problem), qPrintable(error));
    }
}

void tst_RuntimeDirectory::plantedDirectoryStopsBothPrograms_data()
{
    QTest::addColumn<QString>("program");
    QTest::addColumn<QStringList>("arguments");
    // The service runs with -version and the client with no arguments.
    QTest::newRow("service") << testsupport::serviceBinary() << QStringList{QStringLiteral("-version")};
    if (!clientBinary().isEmpty())
        QTest::newRow("client") << clientBinary() << QStringList();
}

void tst_RuntimeDirectory::plantedDirectoryStopsBothPrograms()
{
    QFETCH(QString, program);
    QFETCH(QStringList, arguments);
    QTemporaryDir tmp;
    QTemporaryDir victim;
    // The attacker's directory: world-writable, every name the programs use a link into the victim's files.
    const QString planted = runtimePath(tmp.path());
    QVERIFY(QDir().mkdir(planted));
    // chmod after mkdir so the mode is exactly 0777 whatever the umask.
    QVERIFY(::chmod(QFile::encodeName(planted).constData(), 0777) == 0);
    const QString target = victim.filePath(QStringLiteral("precious"));
    {
        QFile file(target);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("keep me");
    }
    // The link carries the name "lorvanta-sim" inside the prepared directory and leads into
    // victim.
    QVERIFY(QFile::link(victim.path(), planted + QStringLiteral("/lorvanta-sim")));

    QProcess* process = run(program, arguments, tmp.path());
    QVERIFY(process->waitForFinished(10000));
    QCOMPARE(process->exitStatus(), QProcess::NormalExit);
    // Exit code 1 together with the message below shows the program refused the directory instead
    // of failing some other way.
    QCOMPARE(process->exitCode(), 1);
    const QString error = QString::fromLocal8Bit(process->readAllStandardError());
    QVERIFY2(error.contains(QStringLiteral("The runtime directory cannot be used: %1: has mode 0777").arg(planted)),
             qPrintable(error));
    // Nothing was written through the links.
    QCOMPARE(QDir(victim.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries), QStringList{"precious"});
    QFile file(target);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), QByteArray("keep me"));
}

void tst_RuntimeDirectory::freshDirectoryIsCreatedPrivate()
{
    QTemporaryDir tmp;
    // tmp starts empty, so the service has to create the runtime directory itself.
    QProcess* process = run(testsupport::serviceBinary(), {QStringLiteral("-version")}, tmp.path());
    QVERIFY(process->waitForFinished(10000));
    QCOMPARE(process->exitCode(), 0);
    struct stat info = {};
    // lstat, not stat, so a symbolic link at the path reports as a link and fails S_ISDIR.
    QVERIFY(::lstat(QFile::encodeName(runtimePath(tmp.path())).constData(), &info) == 0);
    QVERIFY(S_ISDIR(info.st_mode));
    // The 07777 mask includes the setuid, setgid and sticky bits, so none of them may be set.
    QCOMPARE(int(info.st_mode & 07777), 0700);
    QCOMPARE(info.st_uid, ::geteuid());
}

QTEST_GUILESS_MAIN(tst_RuntimeDirectory)
#include "tst_runtimedirectory.moc"
