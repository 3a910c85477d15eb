/*
 * Drives the debug window and the about dialog as real widgets: buttons are found by object name
 * and clicked, then the text, the clipboard and the opened URLs are read back. initTestCase points
 * QSettings at a temporary directory under fixed organisation and application names. Before each
 * test, init clears those settings and builds a fresh machine fixture, application model and
 * network configuration. DebugWindow receives the model and the network configuration, and its
 * text is checked against a fixed header. Links are caught by registering UrlCatcher as the https
 * URL handler, so no browser opens.
 */
#include <QApplication>
#include <QClipboard>
#include <QDesktopServices>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>

#include "gui/catalogue/ApplicationTableModel.h"
#include "gui/network/NetworkConfiguration.h"
#include "gui/ui/AboutDialog.h"
#include "gui/ui/DebugWindow.h"
#include "gui/ui/PixmapFrame.h"
#include "tests/support/TestSupport.h"

// Collects the addresses the dialogs hand to the desktop's browser.
class UrlCatcher : public QObject
{
    Q_OBJECT
public:
    // One entry per URL opened, in click order.
    QList<QUrl> urls;
public slots:
    // setUrlHandler names this slot by string, so renaming it or changing its signature breaks
    // delivery without a compile error.
    void open(const QUrl& url) { urls.append(url); }
};

class TestDialogs : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void debugWindowStartsWithItsHeader();
    void networkTwiceAppendsTwoReports();
    void copyInfoCopiesTheWholeTextAndKeepsTheCursor();
    void appBundlesAppendsTheCatalogue();
    void theReportKeepsAtMostItsLineLimit();
    void aboutVersionLabel_data();
    void aboutVersionLabel();
    void aboutButtonsOpenTheVendorsPages();

private:
    QString header() const;
    // Lives for the whole test case so the QSettings path set in initTestCase stays valid.
    QTemporaryDir m_settingsDir;
    QScopedPointer<testsupport::SimMachineFixture> m_fixture;
    QSharedPointer<ApplicationTableModel> m_model;
    QScopedPointer<NetworkConfiguration> m_network;
};

void TestDialogs::initTestCase()
{
    QCoreApplication::setOrganizationName(QStringLiteral("Lorvanta"));
    QCoreApplication::setApplicationName(QStringLiteral("Lorvanta"));
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, m_settingsDir.path());
}

void TestDialogs::init()
{
    // Stops a SafeMode value written by one data row from leaking into the next test.
    QSettings().clear();
    m_fixture.reset(new testsupport::SimMachineFixture);
    m_model = QSharedPointer<ApplicationTableModel>::create(QString());
    m_network.reset(new NetworkConfiguration);
}

void TestDialogs::cleanup()
{
    m_network.reset();
    m_model.reset();
    m_fixture.reset();
}

QString TestDialogs::header() const
{
    // Stops before the revision value, so only the fixed part is compared with startsWith.
    return QStringLiteral("Lorvanta\nVersion 1.0.5 (237) 64 bit RELEASE\nBuild 237, revision ");
}

void TestDialogs::debugWindowStartsWithItsHeader()
{
    DebugWindow window(m_model, m_network.data());
    QCOMPARE(window.windowTitle(), QStringLiteral("Debug"));
    const QString text = window.textEdit()->toPlainText();
    QVERIFY2(text.startsWith(header()), qPrintable(text));
    QVERIFY(text.endsWith(QLatin1Char('\n'))); // the empty line after the build line
}

void TestDialogs::networkTwiceAppendsTwoReports()
{
    DebugWindow window(m_model, m_network.data());
    // Found by objectName; if a button is renamed, findChild returns null. Only this lookup is
    // checked, so the other tests' direct clicks would crash.
    auto* network = window.findChild<QPushButton*>(QStringLiteral("refreshButton"));
    QVERIFY(network);
    QCOMPARE(network->text(), QStringLiteral("Network"));
    network->click();
    network->click();
    const QString text = window.textEdit()->toPlainText();
    // The expected first two lines of one report, built from the same NetworkConfiguration the
    // window reads.
    const QString first = QStringLiteral("Default interface %1 %2\n--------------------------------------\n")
                              .arg(m_network->networkName(), m_network->hardwareId());
    // Two clicks append two reports instead of replacing the first.
    QCOMPARE(text.count(first), 2);
    // Each report begins on a line of its own.
    QCOMPARE(text.count(QStringLiteral("\nDefault interface ")), 2);
}

void TestDialogs::copyInfoCopiesTheWholeTextAndKeepsTheCursor()
{
    DebugWindow window(m_model, m_network.data());
    QTextCursor cursor = window.textEdit()->textCursor();
    // A nonzero cursor position shows whether copying moves the cursor or leaves a selection
    // behind.
    cursor.setPosition(3);
    window.textEdit()->setTextCursor(cursor);
    // Cleared so stale clipboard text cannot satisfy the comparison.
    QApplication::clipboard()->clear();

    window.findChild<QPushButton*>(QStringLiteral("copyToClipboard"))->click();
    // With no report yet, only the header lines are copied.
    const QString copied = QApplication::clipboard()->text();
    QVERIFY2(copied.startsWith(header()), qPrintable(copied));
    QCOMPARE(copied, window.textEdit()->toPlainText());
    QVERIFY(!window.textEdit()->textCursor().hasSelection());
    QCOMPARE(window.textEdit()->textCursor().position(), 3);
}

void TestDialogs::appBundlesAppendsTheCatalogue()
{
    DebugWindow window(m_model, m_network.data());
    window.findChild<QPushButton*>(QStringLiteral("appRefreshButton"))->click();
    QVERIFY(window.textEdit()->toPlainText().contains(QStringLiteral("==== Application bundles ====")));
}

void TestDialogs::theReportKeepsAtMostItsLineLimit()
{
    // A client left running with the window open keeps appending network reports: the text stays bounded and
    // keeps the newest lines.
    DebugWindow window(m_model, m_network.data());
    QString block;
    // Each report is 1001 lines, so 30 of them far exceed the limit. Trimming must drop the oldest
    // lines first: report 29 stays and report 0 goes.
    for (int i = 0; i < 1000; ++i)
        block += QStringLiteral("line %1\n").arg(i);
    for (int i = 0; i < 30; ++i)
        window.appendDebug(QStringLiteral("report %1\n").arg(i) + block);
    QVERIFY(window.textEdit()->document()->blockCount() <= DebugWindow::maximumLines);
    QVERIFY(window.textEdit()->toPlainText().contains(QStringLiteral("report 29\n")));
    QVERIFY(!window.textEdit()->toPlainText().contains(QStringLiteral("report 0\n")));
}

void TestDialogs::aboutVersionLabel_data()
{
    // An invalid QVariant means the SafeMode key is never written, so the dialog sees no setting
    // at all.
    QTest::addColumn<QVariant>("safeMode");
    QTest::addColumn<QString>("label");
    // With safe mode off, the label ends in a bare trailing space.
    QTest::newRow("normal rendering") << QVariant() << QStringLiteral("Version 1.0.5 (237) 64 bit ");
    QTest::newRow("SafeMode on") << QVariant(true) << QStringLiteral("Version 1.0.5 (237) 64 bit Safe mode");
}

void TestDialogs::aboutVersionLabel()
{
    QFETCH(QVariant, safeMode);
    QFETCH(QString, label);
    if (safeMode.isValid())
        QSettings().setValue(QStringLiteral("SafeMode"), safeMode);
    AboutDialog dialog(1.0);
    QCOMPARE(dialog.windowTitle(), QStringLiteral("About"));
    QCOMPARE(dialog.findChild<QLabel*>(QStringLiteral("versionLabel"))->text(), label);
    QVERIFY(!(dialog.windowFlags() & Qt::WindowContextHelpButtonHint));
    QVERIFY(!dialog.findChild<PixmapFrame*>()->pixmap().isNull());
}

void TestDialogs::aboutButtonsOpenTheVendorsPages()
{
    UrlCatcher catcher;
    // Unset before the comparisons so the handler is removed even if a QCOMPARE fails.
    QDesktopServices::setUrlHandler(QStringLiteral("https"), &catcher, "open");
    AboutDialog dialog(2.0);
    QVERIFY(dialog.minimumWidth() > 420);
    dialog.findChild<QPushButton*>(QStringLiteral("privacyPolicyButton"))->click();
    dialog.findChild<QPushButton*>(QStringLiteral("licenseAgreementButton"))->click();
    QDesktopServices::unsetUrlHandler(QStringLiteral("https"));
    // Exactly one URL per click, in the order the buttons were clicked.
    QCOMPARE(catcher.urls.size(), 2);
    QCOMPARE(catcher.urls.at(0).path(), QStringLiteral("/privacy-policy/"));
    QCOMPARE(catcher.urls.at(1).path(), QStringLiteral("/user-agreement"));
    QCOMPARE(catcher.urls.at(0).scheme(), QStringLiteral("https"));
}

QTEST_MAIN(TestDialogs)
#include "tst_dialogs.moc"
