/*
 * Checks how UserExperience derives taskbar, start menu, highlight and accent colours from a
 * DesktopTheme. Registry tests write the personalization values through the simulated registry
 * first, then build the experience over a RegistryDesktopTheme and read its colours. An
 * unavailable theme checks the initial colours, and a PaletteDesktopTheme checks the path through
 * the application palette. Theme messages and palette changes must reload the colours and emit
 * windowManagerSettingsChanged. Each test gets a new SimMachineFixture.
 */
#include <QGuiApplication>
#include <QPalette>
#include <QSignalSpy>
#include <QTest>

#include "gui/ui/PaletteDesktopTheme.h"
#include "gui/ui/RegistryDesktopTheme.h"
#include "gui/ui/UserExperience.h"
#include "platform/Platform.h"
#include "platform/Registry.h"
#include "tests/support/TestSupport.h"

using platform::RegistryRoot;

namespace {
const QString personalizeKey = QStringLiteral("SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize");
const QString accentKey = QStringLiteral("SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Accent");

// Entry n is (10n+1, 10n+2, 10n+3) and an unused byte, so every colour tells which entry it came from.
QByteArray palette(int bytes, int base = 0)
{
    // Eight entries give at most 32 bytes, and left() cuts the tail: palette(27) keeps entries 0
    // to 5 whole, but entry 6 lacks its fourth byte. A base of 100 shifts every colour, so entry 3
    // becomes (131, 132, 133).
    QByteArray value;
    for (int n = 0; n < 8; ++n)
        value.append(char(base + 10 * n + 1))
            .append(char(base + 10 * n + 2))
            .append(char(base + 10 * n + 3))
            .append('\xff');
    return value.left(bytes);
}

// Gives the colour palette() writes for entry n, at the given alpha.
QColor entry(int n, int alpha = 255, int base = 0)
{
    return QColor(base + 10 * n + 1, base + 10 * n + 2, base + 10 * n + 3, alpha);
}

// Both flags are written as 32-bit numbers. An empty palette leaves AccentPalette unwritten, which
// gives the no palette value row.
void writeTheme(bool colorized, bool transparent, const QByteArray& accentPalette)
{
    platform::Registry& registry = platform::current().registry();
    registry.setValue(RegistryRoot::CurrentUser, personalizeKey, QStringLiteral("ColorPrevalence"), quint32(colorized));
    registry.setValue(RegistryRoot::CurrentUser, personalizeKey, QStringLiteral("EnableTransparency"),
                      quint32(transparent));
    if (!accentPalette.isEmpty())
        registry.setValue(RegistryRoot::CurrentUser, accentKey, QStringLiteral("AccentPalette"), accentPalette);
}

// Its read() returns both flags set and a full palette, so the colours staying at their initial
// values shows that an unavailable theme's values are not applied.
class UnavailableTheme : public DesktopTheme
{
public:
    bool available() const override { return false; }
    Values read() const override { return Values{true, true, palette(28)}; }
};
} // namespace

class TestUserExperience : public QObject
{
    Q_OBJECT

private slots:
    void init() { m_fixture.reset(new testsupport::SimMachineFixture); }
    void cleanup() { m_fixture.reset(); }

    void coloursFollowTheRegistry_data();
    void coloursFollowTheRegistry();
    void withoutAccentColoursTheInitialColoursStay();
    void aThemeMessageReloadsAndAnnounces();
    void linuxPaletteGivesTheAccent();

private:
    QScopedPointer<testsupport::SimMachineFixture> m_fixture;
};

void TestUserExperience::coloursFollowTheRegistry_data()
{
    QTest::addColumn<bool>("colorized");
    QTest::addColumn<bool>("transparent");
    QTest::addColumn<int>("paletteBytes");
    QTest::addColumn<QColor>("taskbar");
    QTest::addColumn<QColor>("startMenu");
    QTest::addColumn<QColor>("accent");

    // Grey keeps its RGB when transparent and only takes alpha 190.
    const QColor grey(31, 31, 31);
    const QColor translucentGrey(31, 31, 31, 190);
    // The accent is entry 3 in every row whose palette reaches it.
    QTest::newRow("plain taskbar, opaque: grey") << false << false << 28 << grey << grey << entry(3);
    QTest::newRow("plain taskbar, transparent: translucent grey")
        << false << true << 28 << translucentGrey << translucentGrey << entry(3);
    QTest::newRow("coloured, transparent: entries 6 and 5 at alpha 190")
        << true << true << 28 << entry(6, 190) << entry(5, 190) << entry(3);
    QTest::newRow("coloured, opaque: entries 5 and 4") << true << false << 28 << entry(5) << entry(4) << entry(3);
    // With 27 bytes the taskbar colour is invalid, but the start menu still gets entry 5.
    QTest::newRow("palette of 27 bytes: entry 6 is missing")
        << true << true << 27 << QColor() << entry(5, 190) << entry(3);
    QTest::newRow("palette of 20 bytes: entries 5 and 6 are missing")
        << true << false << 20 << QColor() << entry(4) << entry(3);
    // Twelve bytes hold only entries 0 to 2, so there is no accent.
    QTest::newRow("palette of 12 bytes: no accent") << true << false << 12 << QColor() << QColor() << QColor();
    // With no palette at all the initial grey and (0, 0, 200) remain.
    QTest::newRow("no palette value: the initial colours stay")
        << true << false << 0 << grey << grey << QColor(0, 0, 200);
}

void TestUserExperience::coloursFollowTheRegistry()
{
    QFETCH(bool, colorized);
    QFETCH(bool, transparent);
    QFETCH(int, paletteBytes);
    QFETCH(QColor, taskbar);
    QFETCH(QColor, startMenu);
    QFETCH(QColor, accent);
    writeTheme(colorized, transparent, palette(paletteBytes));

    UserExperience experience(QSharedPointer<RegistryDesktopTheme>::create());
    QCOMPARE(experience.isSystrayColorized(), colorized);
    QCOMPARE(experience.isSystrayTransparent(), transparent);
    QCOMPARE(experience.taskbarBackgroundColor(), taskbar);
    QCOMPARE(experience.startMenuColor(), startMenu);
    QCOMPARE(experience.accentColor(), accent);
    // Entry n ends at byte 4n+4, so entry 1 needs 8 bytes and entry 2 needs 12. The row with no
    // palette value is skipped.
    if (paletteBytes > 0) {
        QCOMPARE(experience.highlightBarColor(), paletteBytes >= 8 ? entry(1) : QColor());
        QCOMPARE(experience.actionCenterTextColor(), paletteBytes >= 12 ? entry(2) : QColor());
    }
    // Same hue and saturation at half the value, using integer division: entry 3 (31, 32, 33) has
    // value 33, so the dark accent has value 16.
    if (accent.isValid()) {
        QCOMPARE(experience.darkAccentColor().hsvHue(), accent.hsvHue());
        QCOMPARE(experience.darkAccentColor().hsvSaturation(), accent.hsvSaturation());
        QCOMPARE(experience.darkAccentColor().value(), accent.value() / 2);
    }
}

void TestUserExperience::withoutAccentColoursTheInitialColoursStay()
{
    UserExperience experience(QSharedPointer<UnavailableTheme>::create());
    QCOMPARE(experience.accentColor(), QColor(0, 0, 200));
    // The dark accent is half of 200 in value, and only rgb() is compared.
    QCOMPARE(experience.darkAccentColor().rgb(), QColor(0, 0, 100).rgb());
    QCOMPARE(experience.isSystrayColorized(), false);
    QCOMPARE(experience.startMenuColor(), QColor(31, 31, 31));
}

void TestUserExperience::aThemeMessageReloadsAndAnnounces()
{
    writeTheme(true, false, palette(28));
    UserExperience experience(QSharedPointer<RegistryDesktopTheme>::create());
    QSignalSpy changed(&experience, &UserExperience::windowManagerSettingsChanged);

    // A new accent in the settings is seen at the next theme message, and never before.
    writeTheme(true, false, palette(28, 100));
    // A message that is not a theme message neither reloads nor emits, and the old accent stays.
    QCOMPARE(experience.nativeEventFilter(0x0200), false);
    QCOMPARE(changed.count(), 0);
    QCOMPARE(experience.accentColor(), entry(3));

    // Each of these messages reloads and emits once, so three messages give a count of 3.
    // Returning false leaves each message to other handlers.
    for (quint32 message : {26u, 798u, 800u}) {
        QCOMPARE(experience.nativeEventFilter(message), false);
        QCOMPARE(experience.accentColor(), entry(3, 255, 100));
        QCOMPARE(experience.startMenuColor(), entry(4, 255, 100));
    }
    QCOMPARE(changed.count(), 3);
}

void TestUserExperience::linuxPaletteGivesTheAccent()
{
    QPalette palette = QGuiApplication::palette();
    palette.setColor(QPalette::Highlight, QColor(0x35, 0x84, 0xE4));
    QGuiApplication::setPalette(palette);
    UserExperience experience(QSharedPointer<PaletteDesktopTheme>::create());
    QCOMPARE(experience.accentColor(), QColor(0x35, 0x84, 0xE4));
    QCOMPARE(experience.isSystrayColorized(), false);
    QCOMPARE(experience.startMenuColor(), QColor(31, 31, 31));

    // The desktop switching theme is a new application palette.
    QSignalSpy changed(&experience, &UserExperience::windowManagerSettingsChanged);
    // The palette change alone must reach the experience, with no native message.
    palette.setColor(QPalette::Highlight, QColor(0xE6, 0x61, 0x00));
    QGuiApplication::setPalette(palette);
    // At least one emission is required, not exactly one.
    QVERIFY(changed.count() >= 1);
    QCOMPARE(experience.accentColor(), QColor(0xE6, 0x61, 0x00));
}

QTEST_MAIN(TestUserExperience)
#include "tst_userexperience.moc"
