/*
 * Builds the settings dialog from the stored user preferences and the platform's update checker,
 * then connects each control to a slot that writes its new value back at once. No OK or Cancel
 * step exists, so closing the window keeps every change already made. The update period box's
 * index is both the stored preference and the input that UserPreferences::updateIntervalSeconds
 * turns into seconds for the checker.
 */
#include "gui/ui/PreferencesDialog.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QPushButton>
#include <QScreen>
#include <QStyle>
#include <QVBoxLayout>

#include "gui/ui/UserPreferences.h"
#include "platform/Platform.h"
#include "platform/UpdateChecker.h"

namespace {
QCheckBox* checkBox(const QString& name, const QString& text, bool checked)
{
    auto* box = new QCheckBox(text);
    box->setObjectName(name);
    box->setChecked(checked);
    return box;
}
} // namespace

PreferencesDialog::PreferencesDialog(double dpiRatio, QWidget* parent) : QDialog(parent)
{
    UserPreferences* preferences = UserPreferences::instance();
    platform::UpdateChecker& updateChecker = platform::current().updateChecker();

    setWindowTitle(tr("Lorvanta Settings"));
    setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);
    setWindowIcon(QApplication::windowIcon());

    // Each check box gets its stored value before the signals are connected, so building the
    // dialog never writes a preference back.
    m_flashIconInTaskbar = checkBox(QStringLiteral("flashIconInTaskbar"),
                                    tr("Flash icon in taskbar when a disabled app tries to access network"),
                                    preferences->flashIconOnAccess());
    // This value comes from the update checker, not from UserPreferences, and updateCheckChanged
    // writes it back to the checker.
    m_updateCheckCheckbox = checkBox(QStringLiteral("updateCheckCheckbox"), tr("Automatically check for updates"),
                                     updateChecker.automaticCheckForUpdates());
    m_updateCheckPeriod = new QComboBox;
    m_updateCheckPeriod->setObjectName(QStringLiteral("updateCheckPeriod"));
    // The item order is the meaning of the stored index: 0 is hourly through 3 monthly, so
    // reordering these items changes which interval a saved value selects.
    m_updateCheckPeriod->addItems({tr("Hourly"), tr("Daily"), tr("Weekly"), tr("Monthly")});
    m_updateCheckPeriod->setCurrentIndex(preferences->autoupdateInterval());
    m_updateNowButton = new QPushButton(tr("Check Now..."));
    m_updateNowButton->setObjectName(QStringLiteral("updateNowButton"));
    m_updateOnStartupCheckbox = checkBox(QStringLiteral("updateOnStartupCheckbox"), tr("Check for updates on startup"),
                                         preferences->checkForUpdatesOnStartup());
    m_openAtLoginCheckbox =
        checkBox(QStringLiteral("openAtLoginCheckbox"), tr("Open Lorvanta at login"), preferences->launchOnStartup());

    auto* updates = new QHBoxLayout;
    updates->addWidget(m_updateCheckCheckbox);
    updates->addWidget(m_updateCheckPeriod);
    updates->addStretch();
    updates->addWidget(m_updateNowButton);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_openAtLoginCheckbox);
    layout->addWidget(m_flashIconInTaskbar);
    layout->addLayout(updates);
    layout->addWidget(m_updateOnStartupCheckbox);
    layout->addStretch();

    connect(m_flashIconInTaskbar, &QCheckBox::stateChanged, this, &PreferencesDialog::flashIconChanged);
    connect(m_updateCheckCheckbox, &QCheckBox::stateChanged, this, &PreferencesDialog::updateCheckChanged);
    connect(m_updateCheckPeriod, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
            &PreferencesDialog::updatePeriodChanged);
    connect(m_updateNowButton, &QPushButton::clicked, this, &PreferencesDialog::updateNowClicked);
    connect(m_updateOnStartupCheckbox, &QCheckBox::stateChanged, this, &PreferencesDialog::updateOnStartupChanged);
    connect(m_openAtLoginCheckbox, &QCheckBox::stateChanged, this, &PreferencesDialog::openAtLoginChanged);

    // On a high-density screen the dialog starts at 863 by 284 and may not shrink below 1294 by
    // 426, one and a half times that with the fractions cut off.
    if (dpiRatio > 1.0) {
        resize(863, 284);
        setMinimumSize(int(width() * 1.5), int(height() * 1.5));
    }
    // Centres the dialog's current size on the primary screen's available area; without a primary
    // screen the window system places it.
    if (QScreen* screen = QGuiApplication::primaryScreen())
        setGeometry(QStyle::alignedRect(Qt::LeftToRight, Qt::AlignCenter, size(), screen->availableGeometry()));
}

void PreferencesDialog::flashIconChanged(int state)
{
    // Only the fully checked state counts as on; these boxes have no partially checked state.
    UserPreferences::instance()->setFlashIconOnAccess(state == Qt::Checked);
}

void PreferencesDialog::updateCheckChanged(int state)
{
    platform::current().updateChecker().setAutomaticCheckForUpdates(state == Qt::Checked);
}

// Stores the index and gives the checker its new interval, so the saved preference and the
// checker's running interval stay the same.
void PreferencesDialog::updatePeriodChanged(int index)
{
    UserPreferences::instance()->setAutoupdateInterval(index);
    platform::current().updateChecker().setUpdateCheckInterval(UserPreferences::updateIntervalSeconds(index));
}

void PreferencesDialog::updateNowClicked()
{
    // Starts a check that reports its result through the checker's own interface instead of
    // running silently.
    platform::current().updateChecker().checkUpdateWithUi();
}

void PreferencesDialog::updateOnStartupChanged(int state)
{
    UserPreferences::instance()->setCheckForUpdatesOnStartup(state == Qt::Checked);
}

void PreferencesDialog::openAtLoginChanged(int state)
{
    UserPreferences::instance()->setLaunchOnStartup(state == Qt::Checked);
}
