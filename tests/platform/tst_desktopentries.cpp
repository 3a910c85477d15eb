/*
 * Tests that DesktopEntries maps an executable path to the name and icon of the desktop entry that
 * launches it. initTestCase builds one temporary tree for the whole run: user, system and Flatpak
 * data folders plus a bin folder, with XDG_DATA_HOME, XDG_DATA_DIRS and PATH pointed into it.
 * Every slot reads that shared tree. The data-driven slots cover locale choice, Exec parsing,
 * user-over-system precedence, hidden and Link entries, and grouping by installation folder.
 * catalogueNamesFromTheEntry installs a simulated platform so that BundleNamer reaches the entries
 * through the platform's executable files.
 */
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include "common/AppStats.h"
#include "gui/catalogue/ApplicationBundle.h"
#include "gui/catalogue/BundleNamer.h"
#include "gui/catalogue/Whitelist.h"
#include "platform/linux/DesktopEntries.h"
#include "platform/linux/LinuxExecutableFiles.h"
#include "platform/sim/SimPlatform.h"
#include "tests/support/LinuxShapedSim.h"

using platform::DesktopEntry;
using platform::linuxos::DesktopEntries;

namespace {
// The simulated machine with this system's executables, as the catalogue meets them on Linux.
class DesktopSim : public testsupport::LinuxShapedSim
{
public:
    using LinuxShapedSim::LinuxShapedSim;
    // Hands out the real Linux executable files while the rest of the machine stays simulated, so
    // the catalogue test below sees names from the entries written in initTestCase.
    platform::ExecutableFiles& executableFiles() override { return m_files; }

private:
    // Owned by the sim, so the reference returned above lives exactly as long as the sim does.
    platform::linuxos::LinuxExecutableFiles m_files;
};
} // namespace

// Executables named and pictured by the desktop entries that launch them.
class tst_DesktopEntries : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void entryForExecutable_data();
    void entryForExecutable();
    void execProgram_data();
    void execProgram();
    void catalogueNamesFromTheEntry_data();
    void catalogueNamesFromTheEntry();
    void installationFolder_data();
    void installationFolder();
    void helpersJoinTheirApplication();

private:
    // Writes content under m_dir, creating parent folders first. A failing QVERIFY returns from
    // this helper only, so the caller carries on after QTest has already recorded the failure.
    void write(const QString& relative, const QByteArray& content, bool executable = false);
    // One folder for the whole test case, made when the object is built and removed when it is
    // destroyed, so every row and slot share the same tree.
    QTemporaryDir m_dir;
};

void tst_DesktopEntries::write(const QString& relative, const QByteArray& content, bool executable)
{
    const QString path = m_dir.path() + QLatin1Char('/') + relative;
    QVERIFY(QDir().mkpath(QFileInfo(path).path()));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(content);
    // Owner-only read, write and execute is enough for the PATH lookups to treat the file as a
    // program; files written without the flag keep the default permissions.
    if (executable)
        QVERIFY(file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
}

void tst_DesktopEntries::initTestCase()
{
    QVERIFY(m_dir.isValid());
    // Environment values are bytes, so the path goes through the local file-name encoding.
    const QByteArray root = QFile::encodeName(m_dir.path());
    qputenv("XDG_DATA_HOME", root + "/home");
    // The system folder is listed before the Flatpak one, and XDG_DATA_HOME ranks above both; the
    // "mine" and "gone" rows depend on that home-first order.
    qputenv("XDG_DATA_DIRS", root + "/sys:" + root + "/flatpak");
    // PATH holds only the test's bin folder, so bare Exec names such as "tool" or "gone" resolve
    // there and never to a program on the host.
    qputenv("PATH", root + "/bin");
    // "my editor" contains a space so that the quoted Exec below has to be parsed as one word.
    for (const char* program : {"viewer", "my editor", "tool", "real", "unknown", "gone", "mine"})
        write(QStringLiteral("bin/") + QLatin1String(program), "#!/bin/sh\n", true);
    // alias is a symbolic link to real; the wrapped entry's TryExec names alias and must still
    // match bin/real once the link is followed.
    QVERIFY(QFile::link(m_dir.path() + QStringLiteral("/bin/real"), m_dir.path() + QStringLiteral("/bin/alias")));

    // Carries a plain Name and both language-only and country-specific translations, plus the %U
    // field code and an Icon given as a theme name.
    write(QStringLiteral("sys/applications/viewer.desktop"),
          "[Desktop Entry]\nType=Application\nName=Viewer\nName[de]=Betrachter\nName[de_AT]=Anzeiger\n"
          "Exec=" +
              root + "/bin/viewer %U\nIcon=viewer\n");
    // The hicolor 48x48 PNG that the theme name viewer resolves to in the expected results.
    write(QStringLiteral("sys/icons/hicolor/48x48/apps/viewer.png"), "png");
    // The program is quoted because of its space and is followed by an argument and %F; Icon is an
    // absolute path, used as it stands.
    write(QStringLiteral("sys/applications/editor.desktop"),
          "[Desktop Entry]\nType=Application\nName=Editor\nExec=\"" + root +
              "/bin/my editor\" --new-window %F\nIcon=" + root + "/pictures/editor.png\n");
    write(QStringLiteral("pictures/editor.png"), "png");
    // Has no Type key and no Icon, so the expected icon is empty; the program is found after
    // skipping env and LANG=C and is then looked up in PATH.
    write(QStringLiteral("sys/applications/tool.desktop"), "[Desktop Entry]\nName=Tool\nExec=env LANG=C tool -x %f\n");
    // launch-wrapper exists nowhere, so only TryExec can tie this entry to a program.
    write(QStringLiteral("sys/applications/wrapped.desktop"),
          "[Desktop Entry]\nName=Wrapped\nExec=launch-wrapper --app\nTryExec=alias\n");
    write(QStringLiteral("sys/applications/gone.desktop"), "[Desktop Entry]\nName=Gone\nExec=gone\n");
    // Same file id as the system gone.desktop; Hidden=true in the user's folder removes both, so
    // bin/gone has no entry.
    write(QStringLiteral("home/applications/gone.desktop"), "[Desktop Entry]\nName=Gone\nHidden=true\n");
    write(QStringLiteral("sys/applications/mine.desktop"), "[Desktop Entry]\nName=System's\nExec=mine\n");
    // Shares its file id with the system mine.desktop; the user's copy wins, giving "Mine" rather
    // than "System's".
    write(QStringLiteral("home/applications/mine.desktop"), "[Desktop Entry]\nName=Mine\nExec=mine\n");
    // A Link entry launches nothing, so its Exec must not make bin/unknown match.
    write(QStringLiteral("sys/applications/link.desktop"), "[Desktop Entry]\nType=Link\nName=Site\nExec=unknown\n");
    // The Exec runs the application by id, so a match must come from the id in an installed path
    // rather than from the Exec program.
    write(QStringLiteral("flatpak/applications/org.example.Chat.desktop"),
          "[Desktop Entry]\nName=Chat\nExec=/usr/bin/flatpak run org.example.Chat\nIcon=org.example.Chat\n");
    // The only icon for this id is scalable SVG, which the Flatpak row expects.
    write(QStringLiteral("flatpak/icons/hicolor/scalable/apps/org.example.Chat.svg"), "<svg/>");
    // An application installed in a folder of its own, with a helper program no entry names.
    write(QStringLiteral("opt/vendor/browser/browser"), "#!/bin/sh\n", true);
    write(QStringLiteral("opt/vendor/browser/helpers/crash-handler"), "#!/bin/sh\n", true);
    write(QStringLiteral("opt/vendor/other/other"), "#!/bin/sh\n", true);
    write(QStringLiteral("sys/applications/browser.desktop"),
          "[Desktop Entry]\nType=Application\nName=Browser\nExec=" + root + "/opt/vendor/browser/browser %U\n");
}

void tst_DesktopEntries::entryForExecutable_data()
{
    QTest::addColumn<QString>("locale");
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("icon");
    QTest::newRow("the name in the user's language") << "de_DE"
                                                     << "bin/viewer"
                                                     << "Betrachter"
                                                     << "sys/icons/hicolor/48x48/apps/viewer.png";
    // de_AT matches Name[de_AT] before falling back to Name[de].
    QTest::newRow("the name for the user's country first") << "de_AT"
                                                           << "bin/viewer"
                                                           << "Anzeiger"
                                                           << "sys/icons/hicolor/48x48/apps/viewer.png";
    // No French key exists, so the untranslated Name is used.
    QTest::newRow("the plain name in another language") << "fr_FR"
                                                        << "bin/viewer"
                                                        << "Viewer"
                                                        << "sys/icons/hicolor/48x48/apps/viewer.png";
    QTest::newRow("a quoted Exec with arguments and field codes, an absolute icon") << "C"
                                                                                    << "bin/my editor"
                                                                                    << "Editor"
                                                                                    << "pictures/editor.png";
    QTest::newRow("a bare name through PATH after env") << "C"
                                                        << "bin/tool"
                                                        << "Tool"
                                                        << "";
    QTest::newRow("TryExec names the program, followed through its link") << "C"
                                                                          << "bin/real"
                                                                          << "Wrapped"
                                                                          << "";
    // This path never exists on disk; it can only match through the org.example.Chat segment after
    // app/.
    QTest::newRow("a Flatpak application by its id")
        << "C"
        << "/var/lib/flatpak/app/org.example.Chat/x86_64/stable/1a2b/files/bin/chat"
        << "Chat"
        << "flatpak/icons/hicolor/scalable/apps/org.example.Chat.svg";
    QTest::newRow("the user's entry comes first") << "C"
                                                  << "bin/mine"
                                                  << "Mine"
                                                  << "";
    // An empty expected name means find must return false.
    QTest::newRow("a hidden user entry removes the system's") << "C"
                                                              << "bin/gone"
                                                              << ""
                                                              << "";
    QTest::newRow("a link entry launches nothing") << "C"
                                                   << "bin/unknown"
                                                   << ""
                                                   << "";
    QTest::newRow("no entry") << "C"
                              << "/usr/bin/nothing-here"
                              << ""
                              << "";
}

void tst_DesktopEntries::entryForExecutable()
{
    QFETCH(QString, locale);
    QFETCH(QString, path);
    QFETCH(QString, name);
    QFETCH(QString, icon);
    // Prefixes relative paths with the test folder and keeps empty or absolute ones, e.g.
    // "bin/tool" becomes "<tmp>/bin/tool" and "" stays "", so an expected empty icon stays empty.
    const auto full = [this](const QString& p) {
        return p.isEmpty() || p.startsWith(QLatin1Char('/')) ? p : m_dir.path() + QLatin1Char('/') + p;
    };
    DesktopEntries entries(locale);
    // When find fails, the name and icon are still compared with empty strings, so a failed lookup
    // must leave them empty.
    DesktopEntry entry;
    // find's result must match whether a name is expected.
    QCOMPARE(entries.find(full(path), &entry), !name.isEmpty());
    QCOMPARE(entry.name, name);
    QCOMPARE(entry.icon, full(icon));
}

void tst_DesktopEntries::execProgram_data()
{
    QTest::addColumn<QString>("exec");
    QTest::addColumn<QString>("program");
    QTest::newRow("arguments and field codes") << "/usr/bin/app --x %U"
                                               << "/usr/bin/app";
    // Inside quotes, \" stands for a literal quote; the quoted word is returned whole, spaces
    // included, with the field code dropped.
    QTest::newRow("quoted with an escaped quote") << "\"/opt/a \\\"b\\\"/run\" %f"
                                                  << "/opt/a \"b\"/run";
    // env and each NAME=value word are skipped; the first remaining word is the program, still
    // unresolved.
    QTest::newRow("env with variables") << "env A=1 B=2 prog"
                                        << "prog";
    // A field code alone is no program, so the result is empty.
    QTest::newRow("only a field code") << "%U"
                                       << "";
    QTest::newRow("empty") << ""
                           << "";
}

void tst_DesktopEntries::execProgram()
{
    QFETCH(QString, exec);
    QFETCH(QString, program);
    // execProgram parses the string only: a bare name such as "prog" comes back as written, with
    // no PATH lookup.
    QCOMPARE(platform::linuxos::execProgram(exec), program);
}

void tst_DesktopEntries::catalogueNamesFromTheEntry_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("icon");
    QTest::newRow("the entry's name and icon") << "bin/my editor"
                                               << "Editor" << m_dir.path() + QStringLiteral("/pictures/editor.png");
    // Without an entry, the display name falls back to the file name and the bundle gets no icon.
    QTest::newRow("no entry: the file name, no icon") << "bin/unknown"
                                                      << "unknown"
                                                      << "";
}

void tst_DesktopEntries::catalogueNamesFromTheEntry()
{
    QFETCH(QString, path);
    QFETCH(QString, name);
    QFETCH(QString, icon);
    // Holds the simulated machine's state for this row only and is removed when the function
    // returns.
    QTemporaryDir machineDir;
    const auto machine = QSharedPointer<platform::sim::Machine>::create(machineDir.path());
    const QSharedPointer<platform::Platform> sim(new platform::sim::SimPlatform(machine));
    // Replaces the global platform until resetInstance below, so BundleNamer reaches the Linux
    // executable files through DesktopSim.
    platform::setInstance(QSharedPointer<platform::Platform>(new DesktopSim(sim)));
    AppStats stats;
    stats.applicationName = m_dir.path() + QLatin1Char('/') + path;
    {
        // Scoped so that the namer and bundle are destroyed while DesktopSim is still the
        // installed platform.
        BundleNamer namer{QSharedPointer<Whitelist>::create()};
        ApplicationBundle bundle(stats.applicationName);
        // Fills the bundle's display name and icon from the statistics, whose application name is
        // the full executable path.
        namer.newBundleDefaults(bundle, stats);
        QCOMPARE(bundle.displayName(), name);
        QCOMPARE(bundle.icon(), icon);
    }
    platform::resetInstance();
}


void tst_DesktopEntries::installationFolder_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("folder");
    QTest::newRow("a vendor's product under /opt") << "/opt/google/chrome/chrome" << "/opt/google/chrome";
    // Deeper files still stop at the second level below /opt.
    QTest::newRow("deeper in the same product") << "/opt/google/chrome/nacl/helper" << "/opt/google/chrome";
    // When the second level is already the file, the folder is the single level /opt/app.
    QTest::newRow("a product of its own under /opt") << "/opt/app/app" << "/opt/app";
    QTest::newRow("a product under /usr/lib") << "/usr/lib/firefox-esr/firefox-esr" << "/usr/lib/firefox-esr";
    // The multiarch library folder is shared by many packages, so nothing below it counts as one
    // installation.
    QTest::newRow("a multiarch folder holds every package's files") << "/usr/lib/x86_64-linux-gnu/a/b" << "";
    // A file directly inside a root has no installation folder.
    QTest::newRow("a file right in the root") << "/usr/lib/libfoo.so" << "";
    QTest::newRow("outside every root") << "/usr/bin/curl" << "";
    // /optional only starts with the text "/opt"; a root must match a whole folder name.
    QTest::newRow("a root's name as a prefix only") << "/optional/x/y" << "";
}

void tst_DesktopEntries::installationFolder()
{
    QFETCH(QString, path);
    QFETCH(QString, folder);
    // These rows assume that the default roots include /opt and /usr/lib.
    QCOMPARE(DesktopEntries::installationFolder(path, DesktopEntries::defaultInstallRoots()), folder);
}

// A program no entry names, installed in the folder of one that an entry launches, joins that application; a
// program of another folder does not.
void tst_DesktopEntries::helpersJoinTheirApplication()
{
    // The roots are replaced by the test's own opt folder, so vendor/browser qualifies as an
    // installation folder.
    DesktopEntries entries(QStringLiteral("C"), {m_dir.path() + QStringLiteral("/opt")});
    DesktopEntry entry;
    // crash-handler is named by no entry, yet it shares vendor/browser with the program that
    // Browser's Exec launches.
    QVERIFY(entries.find(m_dir.path() + QStringLiteral("/opt/vendor/browser/helpers/crash-handler"), &entry));
    QCOMPARE(entry.name, QStringLiteral("Browser"));
    DesktopEntry other;
    // vendor/other holds no program that an entry launches, so the lookup fails and other's name
    // stays empty.
    QVERIFY(!entries.find(m_dir.path() + QStringLiteral("/opt/vendor/other/other"), &other));
    QVERIFY(other.name.isEmpty());
}

// Runs without a GUI application object, since nothing here draws.
QTEST_GUILESS_MAIN(tst_DesktopEntries)
#include "tst_desktopentries.moc"
