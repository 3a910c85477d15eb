/*
 * Implements the diagnostic window: a read-only, unwrapped text area that header lines, catalogue
 * dumps and network reports are appended to, plus buttons to add more reports, copy everything and
 * close. The model and the network configuration are only read here, and each button adds a fresh
 * report instead of replacing what is already shown. The constructor writes the application name,
 * version and build lines first.
 */
#include "gui/ui/DebugWindow.h"

#include <QCoreApplication>
#include <QHBoxLayout>
#include <QIcon>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "gui/catalogue/ApplicationTableModel.h"
#include "gui/network/NetworkConfiguration.h"
#include "gui/ui/AboutDialog.h"

#ifndef LORVANTA_SOURCE_REVISION
// Builds that do not define a source revision report "unknown" instead.
#define LORVANTA_SOURCE_REVISION "unknown"
#endif

namespace {
// Auto-default is turned off so pressing Enter in the dialog does not trigger one of its buttons.
QPushButton* button(const QString& name, const QString& text)
{
    auto* b = new QPushButton(text);
    b->setObjectName(name);
    b->setAutoDefault(false);
    return b;
}
} // namespace

DebugWindow::DebugWindow(const QSharedPointer<ApplicationTableModel>& model, NetworkConfiguration* networkConfiguration,
                         QWidget* parent)
    : QDialog(parent), m_model(model), m_networkConfiguration(networkConfiguration)
{
    setWindowTitle(tr("Debug"));
    setWindowIcon(QIcon());
    m_textEdit = new QPlainTextEdit;
    m_textEdit->setObjectName(QStringLiteral("textEdit"));
    m_textEdit->setReadOnly(true);
    // Past this many blocks the text edit discards the oldest, which caps the window's memory use.
    m_textEdit->setMaximumBlockCount(maximumLines);
    m_textEdit->setLineWrapMode(QPlainTextEdit::NoWrap);
    m_appRefreshButton = button(QStringLiteral("appRefreshButton"), tr("App bundles"));
    m_refreshButton = button(QStringLiteral("refreshButton"), tr("Network"));
    m_copyToClipboard = button(QStringLiteral("copyToClipboard"), tr("Copy Info"));
    m_closeButton = button(QStringLiteral("closeButton"), tr("Close"));

    auto* buttons = new QHBoxLayout;
    buttons->addWidget(m_appRefreshButton);
    buttons->addWidget(m_refreshButton);
    buttons->addWidget(m_copyToClipboard);
    buttons->addStretch();
    buttons->addWidget(m_closeButton);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_textEdit);
    layout->addLayout(buttons);
    resize(640, 480);

    connect(m_appRefreshButton, &QPushButton::clicked, this, &DebugWindow::on_appRefreshButton_clicked);
    connect(m_refreshButton, &QPushButton::clicked, this, &DebugWindow::on_refreshButton_clicked);
    connect(m_copyToClipboard, &QPushButton::clicked, this, &DebugWindow::on_copyToClipboard_clicked);
    connect(m_closeButton, &QPushButton::clicked, this, &DebugWindow::on_closeButton_clicked);

    appendDebug(QCoreApplication::applicationName());
    appendDebug(AboutDialog::versionText(QStringLiteral("RELEASE")));
    // __DATE__ is the date this file was compiled, not when the report was written.
    appendDebug(QStringLiteral("Build %1, revision %2, built %3")
                    .arg(QStringLiteral("237"), QStringLiteral(LORVANTA_SOURCE_REVISION), QStringLiteral(__DATE__)));
    appendDebug(QString());
}

void DebugWindow::on_appRefreshButton_clicked()
{
    // Without a model the button adds nothing.
    if (m_model)
        appendDebug(m_model->dumpText());
}

void DebugWindow::on_refreshButton_clicked()
{
    if (!m_networkConfiguration)
        return;
    QString text = QStringLiteral("Default interface %1 %2\n")
                       .arg(m_networkConfiguration->networkName(), m_networkConfiguration->hardwareId());
    text += QStringLiteral("--------------------------------------\n");
    // services() lists the interfaces afresh on each click, so repeated reports can differ as the
    // network changes.
    const QList<QSharedPointer<NetworkService>> services = m_networkConfiguration->services();
    for (const QSharedPointer<NetworkService>& service : services)
        text += service->description() + QStringLiteral("\n\n");
    appendDebug(text);
}

void DebugWindow::on_copyToClipboard_clicked()
{
    // Selects everything and copies it, then puts the user's cursor back where it was but without
    // a selection, so the whole text highlighted by selectAll does not stay highlighted.
    const QTextCursor kept = m_textEdit->textCursor();
    m_textEdit->selectAll();
    m_textEdit->copy();
    QTextCursor cursor = kept;
    cursor.clearSelection();
    m_textEdit->setTextCursor(cursor);
}

void DebugWindow::on_closeButton_clicked()
{
    close();
}

void DebugWindow::appendDebug(const QString& text)
{
    // Each call adds at least one new block, so an empty string gives one blank line.
    m_textEdit->appendPlainText(text);
}
