/*
 * Exercises what the simulated platform's facilities report: environment expansion and lookup,
 * executable files with their version resources, and the app-container catalogue. A new
 * SimMachineFixture is made in init and destroyed in cleanup, so each test function starts on a
 * fresh machine. environmentExpansion installs no scenario and so relies on the variables the
 * fixture starts with. scenarioFeedsTheFacilities parses one scenario, installs it through a
 * MachineActivity and reads everything back through platform::current().
 * badCatalogueKeysAreRefused only parses, and checks that each refusal is reported under the
 * document name.
 */
#include <QJsonDocument>
#include <QTest>

#include "platform/AppContainerCatalog.h"
#include "platform/ExecutableFiles.h"
#include "platform/Platform.h"
#include "platform/SystemEnvironment.h"
#include "platform/sim/MachineActivity.h"
#include "platform/sim/Scenario.h"
#include "tests/support/TestSupport.h"

using platform::sim::Scenario;

namespace {
// Text that is not a JSON object gives an empty object, since object() of a null QJsonDocument is
// empty.
QJsonObject json(const char* text)
{
    return QJsonDocument::fromJson(QByteArray(text)).object();
}
} // namespace

// What the client's catalogue reads from the simulated machine: environment, executables with their version
// resources, and the current user's app-container registrations, as scenarios describe them.
class tst_SimCatalogue : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void environmentExpansion_data();
    void environmentExpansion();
    void scenarioFeedsTheFacilities();
    void badCatalogueKeysAreRefused_data();
    void badCatalogueKeysAreRefused();

private:
    // Held by pointer so that cleanup can destroy the machine before the next init builds another.
    QScopedPointer<testsupport::SimMachineFixture> m_machine;
};

void tst_SimCatalogue::init()
{
    m_machine.reset(new testsupport::SimMachineFixture);
}

void tst_SimCatalogue::cleanup()
{
    m_machine.reset();
}

void tst_SimCatalogue::environmentExpansion_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("expanded");
    // The lookup of the name ignores letter case, so windir finds WINDIR's value.
    QTest::newRow("a variable in any letter case") << "%windir%\\System32"
                                                   << "C:\\Windows\\System32";
    QTest::newRow("two variables") << "%WINDIR%;%ProgramFiles%"
                                   << "C:\\Windows;C:\\Program Files";
    // The percent signs and the name are copied unchanged when no such variable exists.
    QTest::newRow("an unset variable stays") << "%NOPE%\\x"
                                             << "%NOPE%\\x";
    // The unset name keeps only its opening sign and text, "%NOPE". Its closing sign then opens
    // %WINDIR%, which gives "%NOPE" followed by the expanded value.
    QTest::newRow("an unset one before a set one") << "%NOPE%WINDIR%"
                                                   << "%NOPEC:\\Windows";
    // A percent sign with no closing partner is copied as text.
    QTest::newRow("a lone percent sign") << "100%"
                                         << "100%";
    // The two signs enclose an empty name, which is not expanded, so both stay.
    QTest::newRow("two percent signs") << "a%%b"
                                       << "a%%b";
}

void tst_SimCatalogue::environmentExpansion()
{
    QFETCH(QString, text);
    QFETCH(QString, expanded);
    QCOMPARE(platform::current().systemEnvironment().expand(text), expanded);
}

void tst_SimCatalogue::scenarioFeedsTheFacilities()
{
    Scenario scenario;
    QString error;
    QVERIFY2(scenario.parse(json(R"json({
        "users": {"alice": "S-1-5-21-1-2-3-1001"},
        "environment": {"ProgramFiles": "E:\\Apps", "ProgramFiles(x86)": null},
        "files": {"D:\\Tools\\sync.exe": {"FileDescription": "Acme Sync", "language": "0407", "codePage": "04E4"},
                  "D:\\Tools\\bare.exe": {}},
        "appContainers": [{"user": "alice", "sid": "S-1-15-2-1-2-3-4-5-6-7", "moniker": "Contoso.Weather_8wekyb3d8bbwe",
                           "displayName": "Weather",
                           "splash": [{"image": "C:\\s.png", "backgroundColor": "#0078d7", "appName": "App"}]}],
        "processes": [{"pid": 10, "image": "C:\\Run\\run.exe", "user": "alice"}]
    })json"),
                            QStringLiteral("test"), &error),
             qPrintable(error));
    // install needs the scenario to be parsed first, and it writes into the fixture's machine
    // through this activity.
    platform::sim::MachineActivity activity(m_machine->machine);
    scenario.install(activity);

    platform::Platform& p = platform::current();
    QString value;
    // The name is looked up in upper case to show that the lookup ignores letter case.
    QVERIFY(p.systemEnvironment().value(QStringLiteral("PROGRAMFILES"), &value));
    QCOMPARE(value, QStringLiteral("E:\\Apps"));
    QVERIFY(!p.systemEnvironment().value(QStringLiteral("ProgramFiles(x86)"), &value));

    platform::ExecutableFiles& files = p.executableFiles();
    // Whole paths compare without regard to case. The process image run.exe counts as an existing
    // file though it is not listed under files.
    QVERIFY(files.exists(QStringLiteral("d:\\tools\\SYNC.exe")));
    QVERIFY(files.exists(QStringLiteral("D:\\Tools\\bare.exe")));
    QVERIFY(files.exists(QStringLiteral("C:\\Run\\run.exe")));
    QVERIFY(!files.exists(QStringLiteral("D:\\Tools\\none.exe")));
    // versionInfoSize writes code only when it fails, so code starts at 0.
    quint32 code = 0;
    QVERIFY(files.versionInfoSize(QStringLiteral("D:\\Tools\\sync.exe"), &code) > 0);
    // An empty file entry reports size 0 with ExecutableFileNoResource in code.
    QCOMPARE(files.versionInfoSize(QStringLiteral("D:\\Tools\\bare.exe"), &code), 0u);
    QCOMPARE(code, quint32(platform::ExecutableFileNoResource));
    platform::VersionResource resource;
    QCOMPARE(files.versionInfo(QStringLiteral("D:\\Tools\\sync.exe"), &resource), 0u);
    // Language 0407 and code page 04E4 are each stored as two little-endian bytes: 07 04, then e4
    // 04.
    QCOMPARE(resource.translations, QByteArray::fromHex("0704e404"));
    // The query path joins language and code page as eight hex digits, 0407 followed by 04e4.
    QVERIFY(resource.query(QStringLiteral("\\StringFileInfo\\040704e4\\FileDescription"), &value));
    QCOMPARE(value, QStringLiteral("Acme Sync"));
    // Version keys the scenario did not give are not answered.
    QVERIFY(!resource.query(QStringLiteral("\\StringFileInfo\\040704e4\\ProductName"), &value));

    const QList<platform::AppContainerInfo> containers = p.appContainerCatalog().containers();
    QCOMPARE(containers.size(), 1);
    QCOMPARE(containers.first().sid, QStringLiteral("S-1-15-2-1-2-3-4-5-6-7"));
    // The moniker comes back lower-cased from its mixed-case scenario form.
    QCOMPARE(containers.first().moniker, QStringLiteral("contoso.weather_8wekyb3d8bbwe"));
    QCOMPARE(containers.first().displayName, QStringLiteral("Weather"));
    QCOMPARE(containers.first().splashImages.size(), 1);
    QCOMPARE(containers.first().splashImages.first().image, QStringLiteral("C:\\s.png"));
    QCOMPARE(containers.first().splashImages.first().backgroundColor, QStringLiteral("#0078d7"));
}

void tst_SimCatalogue::badCatalogueKeysAreRefused_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QString>("problem");
    // Each problem is matched as a substring, so only the start of the message is pinned.
    QTest::newRow("environment not an object") << QByteArray(R"({"environment": []})") << "environment: must be";
    QTest::newRow("a variable that is a number")
        << QByteArray(R"({"environment": {"WINDIR": 3}})") << "environment.WINDIR: must be a text";
    QTest::newRow("a file that is not a full path")
        << QByteArray(R"({"files": {"sync.exe": {}}})") << "files.sync.exe: must be the full path";
    // The key path joins the file's full path, backslash included, to the bad key with dots.
    QTest::newRow("a misspelt version key") << QByteArray(R"({"files": {"D:\\a.exe": {"Description": "x"}}})")
                                            << "files.D:\\a.exe.Description: unknown key";
    QTest::newRow("a language that is not 4 hex digits")
        << QByteArray(R"({"files": {"D:\\a.exe": {"language": "English"}}})") << "files.D:\\a.exe.language: must be";
    // Arrays show the index in brackets. A splash entry with only a colour still lacks its
    // required image.
    QTest::newRow("a splash image without its path")
        << QByteArray(R"({"appContainers": [{"sid": "S-1-15-2-1-2-3-4-5-6-7", "moniker": "a_b",
                                             "splash": [{"backgroundColor": "#000000"}]}]})")
        << "appContainers[0].splash[0].image: missing";
}

void tst_SimCatalogue::badCatalogueKeysAreRefused()
{
    QFETCH(QByteArray, content);
    QFETCH(QString, problem);
    Scenario scenario;
    QString error;
    // Only parse runs here, so nothing reaches the machine.
    QVERIFY(!scenario.parse(QJsonDocument::fromJson(content).object(), QStringLiteral("bad.json"), &error));
    // On failure the actual message is printed.
    QVERIFY2(error.startsWith(QStringLiteral("bad.json: ")) && error.contains(problem), qPrintable(error));
}

QTEST_GUILESS_MAIN(tst_SimCatalogue)
#include "tst_simcatalogue.moc"
