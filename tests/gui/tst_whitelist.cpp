/*
 * Tests the Whitelist matcher and the WhitelistManager that loads it. A Whitelist always starts
 * with nine built-in entries; loadFile and loadData add entries from applist XML, whose
 * application ids become case-insensitive, unanchored patterns with backslashes and parentheses
 * taken literally. match() returns found, allow, hidden and overrideUserAction, and
 * updateBundleDefaults applies them to an ApplicationBundle. WhitelistManager reads the default
 * list file from the application's data location; a list given at construction, if it loads
 * cleanly, replaces that file, and unusable or broken files leave it untouched. QStandardPaths
 * test mode and the init and cleanup removals keep the default file private to each test.
 */
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>
#include <unistd.h>

#include "gui/catalogue/ApplicationBundle.h"
#include "gui/catalogue/Whitelist.h"
#include "gui/catalogue/WhitelistManager.h"
#include "platform/sim/MachineActivity.h"
#include "tests/support/TestSupport.h"

namespace {
// Bundle ids join the executable path and a service name with '!'; this one is among the built-in
// entries.
const QString dnscacheBundle = QStringLiteral("C:\\Windows\\System32\\svchost.exe!Dnscache");

// Wraps the given application elements in an applist root under an XML declaration.
QByteArray applist(const QByteArray& applications)
{
    return "<?xml version=\"1.0\"?>\n<applist>\n" + applications + "</applist>\n";
}

// One application element with the given id; more is inserted after the id, so it can carry
// action, hidden or other children.
QByteArray application(const QByteArray& id, const QByteArray& more = QByteArray())
{
    return "<application><id>" + id + "</id>" + more + "</application>\n";
}

bool writeFile(const QString& path, const QByteArray& content)
{
    QFile file(path);
    // True only when the file opened, was truncated and took every byte; a short write counts as
    // failure.
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(content) == content.size();
}

QByteArray readFile(const QString& path)
{
    QFile file(path);
    // An unreadable or missing file gives an empty array, which never equals a written list.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QSharedPointer<ApplicationComponent> component(const QString& path)
{
    // A component with only a path; the other fields are left empty, which is all the bundle tests
    // need.
    return QSharedPointer<ApplicationComponent>::create(path, QString(), SecurityIdentifier(), SecurityIdentifier(),
                                                        NormalApplication);
}

// File entries of a list (after the nine built-in ones).
int fromFile(const Whitelist& list)
{
    // Subtracts the nine built-in entries that every Whitelist starts with, the count
    // builtInEntriesCoverEssentialServicesOnly asserts.
    return list.entries().size() - 9;
}
} // namespace

class tst_Whitelist : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();

    void builtInEntriesCoverEssentialServicesOnly_data();
    void builtInEntriesCoverEssentialServicesOnly();
    void fileEntries_data();
    void fileEntries();
    void insertedEnvironmentValuesAreLiteral();
    void runawayPatternIsCutShort();
    void bundleDefaults_data();
    void bundleDefaults();
    void dumpListsEveryEntry();

    void noFileLeavesTheBuiltInEntries();
    void commandLineListBecomesTheStoredDefault();
    void commandLineListNamingTheDefaultChangesNothing();
    void brokenCommandLineListKeepsTheStoredDefault();
    void unusableFilesAreRefused_data();
    void unusableFilesAreRefused();
    void replacementListIsAnnounced();

private:
    QString defaultPath() const;
    QScopedPointer<testsupport::SimMachineFixture> m_machine;
    QTemporaryDir m_dir;
};

void tst_Whitelist::initTestCase()
{
    // Test mode moves the data location that defaultListPath uses, so the tests never touch the
    // user's own list.
    QStandardPaths::setTestModeEnabled(true);
    QCoreApplication::setApplicationName(QStringLiteral("tst_whitelist"));
    QVERIFY(m_dir.isValid());
}

void tst_Whitelist::init()
{
    m_machine.reset(new testsupport::SimMachineFixture);
    // Removes any default list left by an earlier test or run before the fixture is used.
    QFile::remove(defaultPath());
}

void tst_Whitelist::cleanup()
{
    QFile::remove(defaultPath());
    m_machine.reset();
}

QString tst_Whitelist::defaultPath() const
{
    // A manager built with no given path is used only to ask where the default list lives.
    return WhitelistManager(QString()).defaultListPath();
}

// The built-in entries match whole ids in any letter case, with every character literal: a longer
// service name, a prefix before the path, or another character where the dot stands all fail.
void tst_Whitelist::builtInEntriesCoverEssentialServicesOnly_data()
{
    QTest::addColumn<QString>("subject");
    QTest::addColumn<bool>("found");
    QTest::newRow("the Dnscache service") << dnscacheBundle << true;
    QTest::newRow("in any letter case") << QStringLiteral("c:\\WINDOWS\\system32\\SVCHOST.EXE!dnscache") << true;
    QTest::newRow("the System entry") << QStringLiteral("C:\\Windows\\System32\\svchost.exe!System") << true;
    QTest::newRow("a service whose name only starts like one")
        << QStringLiteral("C:\\Windows\\System32\\svchost.exe!SystemEventsBroker") << false;
    QTest::newRow("the name inside a longer path")
        << QStringLiteral("D:\\Copy\\C:\\Windows\\System32\\svchost.exe!Dnscache") << false;
    QTest::newRow("a dot is a dot") << QStringLiteral("C:\\Windows\\System32\\svchostXexe!Dnscache") << false;
    QTest::newRow("another service") << QStringLiteral("C:\\Windows\\System32\\svchost.exe!wuauserv") << false;
}

void tst_Whitelist::builtInEntriesCoverEssentialServicesOnly()
{
    QFETCH(QString, subject);
    QFETCH(bool, found);
    const Whitelist list;
    QCOMPARE(list.entries().size(), 9);
    const Whitelist::Match m = list.match(subject);
    QCOMPARE(m.found, found);
    if (found) {
        // Every built-in entry allows, hides and overrides the user's choice.
        QVERIFY(m.allow);
        QVERIFY(m.hidden);
        QVERIFY(m.overrideUserAction);
    }
}

void tst_Whitelist::fileEntries_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<bool>("loads");
    QTest::addColumn<QString>("error");
    QTest::addColumn<int>("entries");
    QTest::addColumn<QString>("subject");
    QTest::addColumn<bool>("found");
    QTest::addColumn<bool>("allow");
    QTest::addColumn<bool>("hidden");

    const QString app = QStringLiteral("C:\\Apps\\app.exe");
    // Each row gives the file text, whether loading succeeds, a fragment of the error text (empty
    // for none), the number of file entries kept, and the match expected for the subject.
    QTest::newRow("defaults: allowed, shown, not overriding")
        << applist(application("C:\\Apps\\app.exe")) << true << QString() << 1 << app << true << true << false;
    // The root check fails before any entry is read; the error names the line and column.
    QTest::newRow("a root other than applist")
        << QByteArray("<apps>" + application("C:\\Apps\\app.exe") + "</apps>") << false
        << "File is not an app list file., line 1, column 6" << 0 << app << false << false << false;
    QTest::newRow("Block blocks") << applist(application("C:\\Apps\\app.exe", "<action>Block</action>")) << true
                                  << QString() << 1 << app << true << false << false;
    // Loading stops at the unknown action and reports failure; the one entry kept matches the app
    // as allowed, and the application after it is never read.
    QTest::newRow("deny is refused and allows")
        << applist(application("C:\\Apps\\app.exe", "<action>deny</action>") + application("C:\\Other\\o.exe")) << false
        << "deny is not an allowed action value" << 1 << app << true << true << false;
    QTest::newRow("hidden 1") << applist(application("C:\\Apps\\app.exe", "<hidden>1</hidden>")) << true << QString()
                              << 1 << app << true << true << true;
    QTest::newRow("hidden TRUE") << applist(application("C:\\Apps\\app.exe", "<hidden>TRUE</hidden>")) << true
                                 << QString() << 1 << app << true << true << true;
    // Only "1" and "true" in any case make an entry hidden; "yes" leaves it shown.
    QTest::newRow("hidden yes is false") << applist(application("C:\\Apps\\app.exe", "<hidden>yes</hidden>")) << true
                                         << QString() << 1 << app << true << true << false;
    // The entry before the faulty element stays and the one after it is never read.
    QTest::newRow("an application without id keeps the entries before it")
        << applist(application("C:\\Apps\\app.exe") + "<application><hidden>1</hidden></application>" +
                   application("C:\\Late\\late.exe"))
        << false << "Application element must have an identifier" << 1 << app << true << true << false;
    // Backslashes and parentheses in an id are escaped, so the pattern names that very path, and
    // it is compared without regard to letter case.
    QTest::newRow("parentheses and backslashes match that very path in any case")
        << applist(application("C:\\Program Files (x86)\\App\\app.exe", "<action>block</action>")) << true << QString()
        << 1 << QStringLiteral("c:\\PROGRAM FILES (X86)\\app\\APP.EXE") << true << false << false;
    // No anchors are added to file entries, so "Updater" matches anywhere inside a longer subject.
    QTest::newRow("file entries are not anchored")
        << applist(application("Updater")) << true << QString() << 1
        << QStringLiteral("C:\\Program Files\\Acme Updater Service") << true << true << false;
    // Unknown elements at either level are skipped without error.
    QTest::newRow("other children are skipped")
        << applist("<comment>x</comment>" + application("C:\\Apps\\app.exe", "<note>n</note>")) << true << QString()
        << 1 << app << true << true << false;
    // "C:\[bad.exe" leaves an unclosed bracket after the backslashes are escaped, so it does not
    // compile; it is dropped while loading still succeeds and the next entry is kept.
    QTest::newRow("a pattern that does not compile is skipped, the rest kept")
        << applist(application("C:\\[bad.exe") + application("C:\\Apps\\app.exe")) << true << QString() << 1 << app
        << true << true << false;
    // Unterminated XML fails to load and keeps no file entries; no particular error text is
    // asserted.
    QTest::newRow("text that is not XML")
        << QByteArray("<applist><application>") << false << QString() << 0 << app << false << false << false;
}

void tst_Whitelist::fileEntries()
{
    QFETCH(QByteArray, content);
    QFETCH(bool, loads);
    QFETCH(QString, error);
    QFETCH(int, entries);
    QFETCH(QString, subject);
    QFETCH(bool, found);
    QFETCH(bool, allow);
    QFETCH(bool, hidden);
    const QString path = m_dir.filePath(QStringLiteral("applist.xml"));
    QVERIFY(writeFile(path, content));
    Whitelist list;
    QCOMPARE(list.loadFile(path), loads);
    // The error text is checked only for rows that name one, and it is shown if the check fails.
    if (!error.isEmpty())
        QVERIFY2(list.errorString().contains(error), qPrintable(list.errorString()));
    QCOMPARE(fromFile(list), entries);
    const Whitelist::Match m = list.match(subject);
    QCOMPARE(m.found, found);
    QCOMPARE(m.allow, allow);
    QCOMPARE(m.hidden, hidden);
    // The built-in entries stay in force whatever the file held.
    QVERIFY(list.match(dnscacheBundle).found);
}

void tst_Whitelist::insertedEnvironmentValuesAreLiteral()
{
    // The variable lives in the simulated machine, and %TOOLS% in an id is replaced by its value.
    platform::sim::MachineActivity(m_machine->machine)
        .setEnvironmentVariable(QStringLiteral("TOOLS"), QStringLiteral("D:\\Tools+ (beta)"));
    Whitelist list;
    QVERIFY(list.loadData(applist(application("%TOOLS%\\tool.exe") + application("%NOSUCH%\\x.exe"))));
    // The inserted value is taken literally: "+", " (" and ")" in it keep their plain meaning and
    // match in any case, so "Toolsss beta" does not match.
    QVERIFY(list.match(QStringLiteral("d:\\tools+ (BETA)\\tool.exe")).found);
    QVERIFY(!list.match(QStringLiteral("D:\\Toolsss beta\\tool.exe")).found);
    // An unset variable stays as written.
    QVERIFY(list.match(QStringLiteral("%NOSUCH%\\x.exe")).found);
}

void tst_Whitelist::runawayPatternIsCutShort()
{
    // Unbounded, this expression backtracks through millions of steps before it matches at the end of the
    // subject; bounded, the search gives up early and the entry does not match.
    Whitelist list;
    // Fourteen a* terms before $: each can take any share of the a's, so the number of ways to
    // split them grows very quickly with the subject's length.
    QVERIFY(list.loadData(applist(application("a*a*a*a*a*a*a*a*a*a*a*a*a*a*$"))));
    QCOMPARE(fromFile(list), 1);
    // Twelve a's then '!' means $ can only match at the very end, after the search has tried and
    // failed the splits at every earlier start.
    const QString subject = QString(12, QLatin1Char('a')) + QLatin1Char('!');
    QVERIFY(!list.match(subject).found);
    // An ordinary subject is still matched.
    QVERIFY(list.match(QStringLiteral("aaa")).found);
}

void tst_Whitelist::bundleDefaults_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("bundleName");
    QTest::addColumn<QStringList>("componentIds");
    QTest::addColumn<bool>("userChanged");
    QTest::addColumn<bool>("userEnabled");
    QTest::addColumn<bool>("found");
    QTest::addColumn<bool>("enabled");
    QTest::addColumn<bool>("hidden");
    QTest::addColumn<bool>("userChangedAfter");

    // Blocks and sets overrideUserAction, so it wins even against a choice the user made.
    const QByteArray blockOverriding =
        application("C:\\Apps\\app.exe", "<action>block</action>"
                                         "<overrideUserAction>true</overrideUserAction>");
    const QByteArray allowHidden = application("C:\\Apps\\app.exe", "<hidden>1</hidden>");
    const QStringList app{QStringLiteral("C:\\Apps\\app.exe")};
    // Each row gives list content, bundle name, component ids, the user's prior changed flag and
    // enabled state, then the expected return, enabled, hidden and changed flag afterwards.
    QTest::newRow("Dnscache is allowed and hidden over the user's choice")
        << QByteArray() << dnscacheBundle << QStringList() << true << false << true << true << true << false;
    // With no matching entry the bundle ends blocked and shown unless the user chose otherwise,
    // and updateBundleDefaults returns false.
    QTest::newRow("no entry: blocked and shown")
        << QByteArray() << QStringLiteral("Tool") << QStringList{QStringLiteral("D:\\t.exe")} << false << true << false
        << false << false << false;
    QTest::newRow("no entry keeps the user's choice")
        << QByteArray() << QStringLiteral("Tool") << QStringList{QStringLiteral("D:\\t.exe")} << true << true << false
        << true << false << true;
    QTest::newRow("a component's entry decides")
        << allowHidden << QStringLiteral("App") << app << false << false << true << true << true << false;
    // Without override, a user-made choice is kept as it was, and the entry's hidden flag is not
    // applied either.
    QTest::newRow("the user's choice is kept without override")
        << allowHidden << QStringLiteral("App") << app << true << false << true << false << false << true;
    QTest::newRow("an overriding entry wins over the user")
        << blockOverriding << QStringLiteral("App") << app << true << true << true << false << false << false;
    // One component blocked and one allowed: the bundle is allowed.
    QTest::newRow("any allowing component allows the bundle")
        << QByteArray(application("C:\\Apps\\a.exe", "<action>block</action>") + application("C:\\Apps\\b.exe"))
        << QStringLiteral("Apps") << QStringList{QStringLiteral("C:\\Apps\\a.exe"), QStringLiteral("C:\\Apps\\b.exe")}
        << false << false << true << true << false << false;
    // An entry matching the bundle's name decides even though its component would be allowed by
    // default.
    QTest::newRow("an entry for the name wins")
        << QByteArray(application("^Suite$", "<action>block</action>")) << QStringLiteral("Suite") << app << false
        << true << true << false << false << false;
}

void tst_Whitelist::bundleDefaults()
{
    QFETCH(QByteArray, content);
    QFETCH(QString, bundleName);
    QFETCH(QStringList, componentIds);
    QFETCH(bool, userChanged);
    QFETCH(bool, userEnabled);
    QFETCH(bool, found);
    QFETCH(bool, enabled);
    QFETCH(bool, hidden);
    QFETCH(bool, userChangedAfter);
    Whitelist list;
    QVERIFY(list.loadData(applist(content)));
    ApplicationBundle bundle(bundleName);
    for (const QString& id : componentIds)
        bundle.addComponent(component(id));
    bundle.setEnabled(userEnabled);
    bundle.setUserChanged(userChanged);
    // updateBundleDefaults runs under the bundle's write lock; it is released before the getters
    // are read.
    bundle.lockForWrite();
    QCOMPARE(list.updateBundleDefaults(bundle), found);
    bundle.unlock();
    QCOMPARE(bundle.enabled(), enabled);
    QCOMPARE(bundle.hidden(), hidden);
    QCOMPARE(bundle.userChanged(), userChangedAfter);
    // Each component ends with the bundle's enabled state.
    for (const auto& c : bundle.components())
        QCOMPARE(c->enabled(), enabled);
}

void tst_Whitelist::dumpListsEveryEntry()
{
    Whitelist list;
    QVERIFY(list.loadData(applist(application("C:\\A (1)\\a.exe", "<action>block</action>"))));
    // Ten lines: one per built-in entry and one for the file entry.
    const QStringList lines = list.dump().split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    QCOMPARE(lines.size(), 10);
    // Built-in entries are dumped as their full pattern, anchored and with every special character
    // escaped, followed by their three flags.
    QCOMPARE(lines.at(2),
             QStringLiteral("^(?:C\\:\\\\Windows\\\\System32\\\\svchost\\.exe\\!Dnscache)$, action = allow, "
                            "hidden = true, overrideUserAction = true"));
    // The file entry shows its pattern after escaping: backslashes and parentheses are escaped,
    // the dot is not.
    QCOMPARE(lines.last(), QStringLiteral("C:\\\\A \\(1\\)\\\\a.exe, action = block, hidden = false, "
                                          "overrideUserAction = false"));
}

void tst_Whitelist::noFileLeavesTheBuiltInEntries()
{
    // With neither a given list nor a stored one, only the built-in entries load and no default
    // file is written, though its directory is created.
    const QSharedPointer<Whitelist> list = WhitelistManager(QString()).load();
    QCOMPARE(list->entries().size(), 9);
    QVERIFY(!QFile::exists(defaultPath()));
    QVERIFY(QFileInfo(defaultPath()).dir().exists());
}

// A given list that loads cleanly replaces the stored default; the copy matches the given bytes
// exactly and carries no read or write permission for others.
void tst_Whitelist::commandLineListBecomesTheStoredDefault()
{
    QVERIFY(writeFile(defaultPath(), applist(application("C:\\Old\\old.exe"))));
    const QString given = m_dir.filePath(QStringLiteral("shipped.xml"));
    const QByteArray content = applist(application("C:\\New\\new.exe", "<action>block</action>"));
    QVERIFY(writeFile(given, content));

    const QSharedPointer<Whitelist> first = WhitelistManager(given).load();
    QVERIFY(first->match(QStringLiteral("C:\\New\\new.exe")).found);
    QVERIFY(!first->match(QStringLiteral("C:\\Old\\old.exe")).found);
    QCOMPARE(readFile(defaultPath()), content);
    QCOMPARE(QFileInfo(defaultPath()).permissions() & (QFileDevice::ReadOther | QFileDevice::WriteOther),
             QFileDevice::Permissions());

    // The next start without the option uses it.
    QVERIFY(QFile::remove(given));
    // A later manager with no given path reads the copy; its entry still blocks, so allow is
    // false.
    const QSharedPointer<Whitelist> next = WhitelistManager(QString()).load();
    QCOMPARE(fromFile(*next), 1);
    QVERIFY(!next->match(QStringLiteral("C:\\New\\new.exe")).allow);
}

void tst_Whitelist::commandLineListNamingTheDefaultChangesNothing()
{
    const QByteArray content = applist(application("C:\\Kept\\kept.exe"));
    QVERIFY(writeFile(defaultPath(), content));
    // Returns the default file's inode, or 0 when stat fails, so a file deleted and written again
    // under the same name would show a different number.
    const auto inode = [this] {
        struct stat st = {};
        return ::stat(QFile::encodeName(defaultPath()).constData(), &st) == 0 ? st.st_ino : ino_t(0);
    };
    const ino_t before = inode();
    // A zero here would mean stat failed, which would make the later comparison meaningless.
    QVERIFY(before != 0);
    const QSharedPointer<Whitelist> list = WhitelistManager(defaultPath()).load();
    QCOMPARE(fromFile(*list), 1);
    QCOMPARE(readFile(defaultPath()), content);
    // Neither deleted nor replaced.
    QCOMPARE(inode(), before);
}

void tst_Whitelist::brokenCommandLineListKeepsTheStoredDefault()
{
    const QByteArray stored = applist(application("C:\\Stored\\stored.exe"));
    QVERIFY(writeFile(defaultPath(), stored));
    const QString given = m_dir.filePath(QStringLiteral("broken.xml"));
    // The empty id makes loading fail, so neither entry of the given list is used and the stored
    // default is neither replaced nor rewritten.
    QVERIFY(writeFile(given, applist(application("C:\\Partial\\p.exe") + "<application><id></id></application>")));

    const QSharedPointer<Whitelist> list = WhitelistManager(given).load();
    QCOMPARE(readFile(defaultPath()), stored);
    QVERIFY(list->match(QStringLiteral("C:\\Stored\\stored.exe")).found);
    QVERIFY(!list->match(QStringLiteral("C:\\Partial\\p.exe")).found);
    QCOMPARE(fromFile(*list), 1);
}

void tst_Whitelist::unusableFilesAreRefused_data()
{
    QTest::addColumn<QString>("kind");
    // Each kind is turned into a file, or left absent, at the same path before loading.
    QTest::newRow("over 16 MiB") << "huge";
    QTest::newRow("a directory") << "directory";
    QTest::newRow("a named pipe") << "fifo";
    QTest::newRow("a file nobody may read") << "unreadable";
    QTest::newRow("a file that is not there") << "missing";
}

void tst_Whitelist::unusableFilesAreRefused()
{
    QFETCH(QString, kind);
    const QString path = m_dir.filePath(QStringLiteral("list-") + kind);
    const QByteArray stored = applist(application("C:\\Stored\\stored.exe"));
    QVERIFY(writeFile(defaultPath(), stored));
    if (kind == QLatin1String("huge")) {
        QByteArray big = applist(application("C:\\Big\\big.exe"));
        // maxFileSize spaces after a valid list put the file over the limit whatever the list's
        // own length.
        big.append(QByteArray(Whitelist::maxFileSize, ' '));
        QVERIFY(writeFile(path, big));
    } else if (kind == QLatin1String("directory")) {
        QVERIFY(QDir().mkpath(path));
    } else if (kind == QLatin1String("fifo")) {
        // Mode 0600 lets the owner read the pipe, so the refusal comes from its type and not from
        // permissions.
        QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
    } else if (kind == QLatin1String("unreadable")) {
        // Permission bits do not stop root, so this row cannot fail to read there.
        if (::geteuid() == 0)
            QSKIP("root reads every file");
        QVERIFY(writeFile(path, applist(application("C:\\Big\\big.exe"))));
        // Leaves only owner write, so the owner cannot read the file.
        QVERIFY(QFile::setPermissions(path, QFileDevice::WriteOwner));
    }

    // Loading directly fails and leaves exactly the nine built-in entries.
    Whitelist direct;
    QVERIFY(!direct.loadFile(path));
    QCOMPARE(direct.entries().size(), 9);

    // Through the manager the refused file gives way to the stored default, which is read and left
    // unchanged.
    const QSharedPointer<Whitelist> list = WhitelistManager(path).load();
    QVERIFY(!list->match(QStringLiteral("C:\\Big\\big.exe")).found);
    QVERIFY(list->match(QStringLiteral("C:\\Stored\\stored.exe")).found);
    QVERIFY(list->match(dnscacheBundle).found);
    QCOMPARE(readFile(defaultPath()), stored);
}

void tst_Whitelist::replacementListIsAnnounced()
{
    WhitelistManager manager{QString()};
    QSignalSpy spy(&manager, &WhitelistManager::newListReady);
    const QString given = m_dir.filePath(QStringLiteral("update.xml"));
    QVERIFY(writeFile(given, applist(application("C:\\U\\u.exe"))));
    // newListReady is counted right after replaceList returns, without waiting for events, and
    // carries the loaded Whitelist as a QSharedPointer.
    manager.replaceList(given);
    QCOMPARE(spy.count(), 1);
    QVERIFY(spy.at(0).at(0).value<QSharedPointer<Whitelist>>()->match(QStringLiteral("C:\\U\\u.exe")).found);
}

QTEST_GUILESS_MAIN(tst_Whitelist)
#include "tst_whitelist.moc"
