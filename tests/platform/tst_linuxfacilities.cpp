// Parts of the Linux platform that need neither root nor the kernel programs.
#include <QTemporaryDir>
#include <QtTest>

#include <sys/sysmacros.h>
#include <sys/utsname.h>
#include <unistd.h>

#include "platform/ExecutableFiles.h"
#include "platform/FilterEngine.h"
#include "platform/KernelTrace.h"
#include "platform/Registry.h"
#include "platform/SecurityIdentifiers.h"
#include "platform/ServiceManager.h"
#include "platform/SystemEnvironment.h"
#include "platform/SystemInfo.h"
#include "platform/linux/KernelPaths.h"
#include "platform/linux/LinuxAccounts.h"
#include "platform/linux/LinuxPlatform.h"
#include "platform/linux/SystemdServiceManager.h"
#include "platform/linux/UnsupportedSystemInfo.h"

using namespace platform;
using platform::linuxos::LinuxAccounts;

// Tests of Linux account SIDs, machine id, device numbers, unit files and absent facilities. Each
// uses fixture files made through machineId in one temporary folder.
class TestLinuxFacilities : public QObject
{
    Q_OBJECT

private:
    // Writes content to a new numbered file and returns its path, or an empty path if the write
    // fails; the counter makes names unique, e.g. the first call writes machine-id-1.
    QString machineId(const QByteArray& content)
    {
        const QString path = m_dir.filePath(QStringLiteral("machine-id-%1").arg(++m_files));
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size())
            return {};
        return path;
    }

    QTemporaryDir m_dir;
    // Increments before use, so numbering starts at 1.
    int m_files = 0;

private slots:
    // Root is LocalSystem; every other uid maps to a SID of this machine and back, with or without a passwd entry.
    void sidsAreStableDistinctAndReversible()
    {
        // Written with a trailing newline, which the account code still takes as a valid id.
        const QString path = machineId("3d1219c7c4c5404aaa1f6d2a48adfda4\n");
        LinuxAccounts accounts(path);
        // uid 0 gets the LocalSystem SID whatever the machine id is.
        QCOMPARE(accounts.sidForUid(0), QStringLiteral("S-1-5-18"));
        const QString alice = accounts.sidForUid(1000);
        QVERIFY(alice.startsWith(QLatin1String("S-1-5-21-")));
        QVERIFY(alice.endsWith(QLatin1String("-1000")));
        // Seven dashes means three machine parts between 21 and the uid: S-1-5-21-a-b-c-1000 has
        // seven.
        QCOMPARE(alice.count(QLatin1Char('-')), 7);
        QVERIFY(accounts.sidForUid(1001) != alice);
        // A second instance on the same file gives the same SID, so the SID depends only on the
        // file content and the uid.
        QCOMPARE(LinuxAccounts(path).sidForUid(1000), alice);
        // back starts as 12345 so a successful lookup has to overwrite it; 4294967294 checks the
        // top of the 32-bit range.
        for (quint32 uid : {0u, 1u, 999u, 1000u, 65534u, 4294967294u}) {
            quint32 back = 12345;
            QVERIFY(accounts.uidForSid(accounts.sidForUid(uid), &back));
            QCOMPARE(back, uid);
        }
        // Another machine's SIDs are different.
        LinuxAccounts other(machineId("0123456789abcdef0123456789abcdef"));
        QVERIFY(other.sidForUid(1000) != alice);
        quint32 uid = 0;
        // A SID derived from another machine id does not map back to any uid.
        QVERIFY(!other.uidForSid(alice, &uid));
    }

    void foreignSidsAreRefused_data()
    {
        QTest::addColumn<QString>("tail");
        // Rows refuse an empty uid, a leading zero, a sign, root in user form, 2^32 (one past the
        // 32-bit maximum) and an extra part.
        QTest::newRow("empty uid") << "";
        QTest::newRow("leading zero") << "01000";
        QTest::newRow("sign") << "+1000";
        QTest::newRow("root in user form") << "0";
        QTest::newRow("too large") << "4294967296";
        QTest::newRow("extra part") << "1000-1";
    }
    void foreignSidsAreRefused()
    {
        QFETCH(QString, tail);
        LinuxAccounts accounts(machineId("3d1219c7c4c5404aaa1f6d2a48adfda4"));
        // chopped(4) removes "1000" and keeps the trailing dash, so each tail replaces the uid of
        // a SID from this machine.
        const QString prefix = accounts.sidForUid(1000).chopped(4);
        quint32 uid = 7;
        QVERIFY(!accounts.uidForSid(prefix + tail, &uid));
        // A refused SID leaves the output untouched.
        QCOMPARE(uid, 7u);
    }

    // Without a machine id only root has a SID: a peer of another uid may act for nobody.
    void noMachineIdNoUserSids()
    {
        // Content that is not a machine id leaves root's SID and no other; a missing file behaves
        // the same.
        LinuxAccounts accounts(machineId("not an id"));
        QCOMPARE(accounts.sidForUid(0), QStringLiteral("S-1-5-18"));
        QVERIFY(accounts.sidForUid(1000).isEmpty());
        LinuxAccounts missing(m_dir.filePath(QStringLiteral("absent")));
        QVERIFY(missing.sidForUid(1000).isEmpty());
    }

    // The SIDs handed out convert to the binary form the identity code uses, and back.
    void sidConversions()
    {
        linuxos::LinuxPlatform platform;
        // Asserts the capability before using securityIdentifiers below.
        QVERIFY(platform.hasCapability(Capability::SecurityIdentifiers));
        LinuxAccounts accounts(machineId("3d1219c7c4c5404aaa1f6d2a48adfda4"));
        for (quint32 uid : {0u, 1000u, 4294967294u}) {
            const QString text = accounts.sidForUid(uid);
            QByteArray binary;
            // Each SID from LinuxAccounts must convert to binary and back to the same text.
            QCOMPARE(platform.securityIdentifiers().stringToSid(text, &binary), quint32(SidSuccess));
            QString back;
            QCOMPARE(platform.securityIdentifiers().sidToString(binary, &back), quint32(SidSuccess));
            QCOMPARE(back, text);
        }
        QByteArray untouched("x");
        // A non-numeric part is refused with SidInvalidSid, and the output keeps its previous
        // value.
        QCOMPARE(platform.securityIdentifiers().stringToSid(QStringLiteral("S-1-5-21-x"), &untouched),
                 quint32(SidInvalidSid));
        QCOMPARE(untouched, QByteArray("x"));
    }

    // The client's machine identifier is the machine id itself (hashed by the caller), not one value shared by every
    // Linux machine; anything but a machine id gives none.
    void machineIdentifier_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QString>("identifier");
        // The trailing newline is dropped from the identifier.
        QTest::newRow("a machine id") << QByteArray("3d1219c7c4c5404aaa1f6d2a48adfda4\n")
                                      << QStringLiteral("3d1219c7c4c5404aaa1f6d2a48adfda4");
        // Only lower-case hex is accepted; upper case, short or empty content gives an empty
        // identifier.
        QTest::newRow("upper case is not a machine id") << QByteArray("3D1219C7C4C5404AAA1F6D2A48ADFDA4") << QString();
        QTest::newRow("too short") << QByteArray("3d1219c7") << QString();
        QTest::newRow("empty (a machine not yet set up)") << QByteArray() << QString();
    }
    void machineIdentifier()
    {
        QFETCH(QByteArray, content);
        QFETCH(QString, identifier);
        QCOMPARE(linuxos::UnsupportedSystemInfo(machineId(content)).machineIdentifier(), identifier);
        // A missing file also gives an empty identifier.
        QCOMPARE(linuxos::UnsupportedSystemInfo(m_dir.filePath(QStringLiteral("absent"))).machineIdentifier(), QString());
    }

    void deviceNumbersConvert()
    {
        const dev_t device = makedev(259, 3);
        // The kernel's form puts the major number above 20 minor bits: 259 << 20 | 3 = 271581187;
        // userDevice reverses it.
        QCOMPARE(linuxos::KernelPaths::kernelDevice(device), (quint64(259) << 20) | 3);
        QCOMPARE(linuxos::KernelPaths::userDevice(linuxos::KernelPaths::kernelDevice(device)), device);
    }

    void unitFile()
    {
        ServiceConfig config;
        config.name = QStringLiteral("LorvantaFilter");
        config.displayName = QStringLiteral("Lorvanta Filter");
        // The space forces quoting in ExecStart, and % must appear as %% in the unit text.
        config.executablePath = QStringLiteral("/opt/lorvanta dir/Lorvanta%Service");
        const QString text = QString::fromUtf8(linuxos::SystemdServiceManager::unitText(config));
        QVERIFY(text.contains(QLatin1String("\nExecStart=\"/opt/lorvanta dir/Lorvanta%%Service\"\n")));
        QVERIFY(text.contains(QLatin1String("\nRestart=on-failure\n")));
        QVERIFY(text.contains(QLatin1String("\nRuntimeDirectory=lorvanta\n")));
        QVERIFY(text.contains(QLatin1String("\nRuntimeDirectoryMode=0755\n")));

        // Written and read back in a directory of the test's own.
        linuxos::SystemdServiceManager manager(m_dir.path());
        // Without root, install must fail with ErrorAccessDenied, and the rest of the slot does
        // not run.
        if (::geteuid() != 0) {
            QCOMPARE(manager.install(config), quint32(ErrorAccessDenied));
            return;
        }
        // Skipped where systemd runs, because install would enable the unit on this machine.
        if (linuxos::SystemdServiceManager::systemdRunning())
            QSKIP("systemd runs here: install would enable the unit on this machine");
        QVERIFY(!manager.isInstalled(config.name));
        // Installing without systemd succeeds but logs this warning.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("systemd is not running: .* start the")));
        QCOMPARE(manager.install(config), quint32(ErrorSuccess));
        QVERIFY(manager.isInstalled(config.name));
        // A second install of the same name fails with ErrorServiceExists.
        QCOMPARE(manager.install(config), quint32(ErrorServiceExists));
        ServiceConfig read;
        QVERIFY(manager.config(config.name, &read));
        QCOMPARE(read.executablePath, config.executablePath);
        QCOMPARE(read.displayName, config.displayName);
        QCOMPARE(manager.state(config.name), ServiceState::Stopped);
        // Starting needs a running systemd, so it fails with ErrorFailedServiceControllerConnect.
        QCOMPARE(manager.start(config.name, {}), quint32(ErrorFailedServiceControllerConnect));
        QCOMPARE(manager.uninstall(config.name), quint32(ErrorSuccess));
        QVERIFY(!manager.isInstalled(config.name));
        // A second uninstall fails with ErrorServiceDoesNotExist.
        QCOMPARE(manager.uninstall(config.name), quint32(ErrorServiceDoesNotExist));
        ServiceConfig bad = config;
        // Names that climb out of the unit folder and relative executable paths are refused before
        // anything is written.
        bad.name = QStringLiteral("../escape");
        QCOMPARE(manager.install(bad), quint32(ErrorInvalidParameter));
        bad = config;
        bad.executablePath = QStringLiteral("relative/path");
        QCOMPARE(manager.install(bad), quint32(ErrorInvalidParameter));
    }

    // What this system does not have is said, never pretended.
    void otherSystemsFacilitiesFail()
    {
        linuxos::LinuxPlatform platform;
        // Traffic, executable firewall and service manager are present; filter engine, kernel
        // trace, registry and IP helper are not.
        QVERIFY(platform.hasCapability(Capability::ProcessTraffic));
        QVERIFY(platform.hasCapability(Capability::ExecutableFirewall));
        QVERIFY(platform.hasCapability(Capability::ServiceManager));
        QVERIFY(!platform.hasCapability(Capability::FilterEngine));
        QVERIFY(!platform.hasCapability(Capability::KernelTrace));
        QVERIFY(!platform.hasCapability(Capability::Registry));
        QVERIFY(!platform.hasCapability(Capability::IpHelper));
        FilterEngineHandle handle = 99;
        // Each absent facility returns a failure code and leaves its output as it was; here the
        // handle stays 99.
        QCOMPARE(platform.filterEngine().openEngine({}, &handle), 0x80070032u);
        QCOMPARE(handle, FilterEngineHandle(99));
        TraceHandle trace = 5;
        TraceProperties properties;
        QCOMPARE(platform.kernelTrace().startTrace(&trace, QStringLiteral("x"), &properties), 50u);
        TraceLogFile logFile;
        // openTrace gives the invalid trace handle instead of a usable one.
        QCOMPARE(platform.kernelTrace().openTrace(&logFile), InvalidProcessTraceHandle);
        QVariant value;
        QCOMPARE(platform.registry().value(RegistryRoot::LocalMachine, "Software", "x", &value), 50u);
        // The registry read fails and leaves the value invalid.
        QVERIFY(!value.isValid());
    }

    // The description that user agents and usage reports carry names this kernel, and executables carry no
    // version resource: naming falls back to the file name instead of failing on a missing file.
    void describesThisSystem()
    {
        linuxos::LinuxPlatform platform;
        struct utsname name = {};
        QCOMPARE(::uname(&name), 0);
        const QString description = platform.systemInfo().description();
        QVERIFY2(description.startsWith(QStringLiteral("Linux %1").arg(QString::fromLatin1(name.release))),
                 qPrintable(description));
        // The description must hold no double quote.
        QVERIFY(!description.contains(QLatin1Char('"')));
        quint32 error = 0;
        // /bin/sh exists but carries no version resource, giving ExecutableFileNoResource; a
        // missing file gives ExecutableFileNotFound.
        QCOMPARE(platform.executableFiles().versionInfoSize(QStringLiteral("/bin/sh"), &error), 0u);
        QCOMPARE(error, quint32(ExecutableFileNoResource));
        QCOMPARE(platform.executableFiles().versionInfoSize(QStringLiteral("/nonexistent/x"), &error), 0u);
        QCOMPARE(error, quint32(ExecutableFileNotFound));
        QString home;
        // Set in this process's environment so that both the lookup and the expansion see it.
        qputenv("LORVANTA_TEST_VARIABLE", "value");
        QVERIFY(platform.systemEnvironment().value(QStringLiteral("LORVANTA_TEST_VARIABLE"), &home));
        QCOMPARE(home, QStringLiteral("value"));
        // Expansion replaces %NAME% and keeps the backslash literally.
        QCOMPARE(platform.systemEnvironment().expand(QStringLiteral("%LORVANTA_TEST_VARIABLE%\\x")),
                 QStringLiteral("value\\x"));
    }
};

// Runs without a GUI application object.
QTEST_GUILESS_MAIN(TestLinuxFacilities)
#include "tst_linuxfacilities.moc"
