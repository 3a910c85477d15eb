/*
 * Builds the About dialog in code: the icon, product and version labels, a link to the vendor's
 * site and two buttons that open its privacy and licence pages in the default browser. versionText
 * and vendorSite are static, so other windows can build the same strings without a dialog. The
 * constructor sizes the dialog and centres it on the primary screen before it is shown.
 */
#include "gui/ui/AboutDialog.h"

#include <QDesktopServices>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QStyle>
#include <QUrl>
#include <QVBoxLayout>

#include "gui/ui/PixmapFrame.h"
#include "gui/ui/QuickItems.h"
#include "gui/ui/UserPreferences.h"

AboutDialog::AboutDialog(double dpiRatio, QWidget* parent) : QDialog(parent)
{
    registerQuickItems(); // the artwork's resources
    setWindowTitle(tr("About"));
    setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);

    m_icon = new PixmapFrame;
    m_icon->setObjectName(QStringLiteral("iconFrame"));
    m_icon->setFixedSize(64, 64);
    // A double-resolution image drawn into the 64 by 64 frame, which scales it with its aspect
    // ratio kept.
    m_icon->setPixmap(QPixmap(QStringLiteral(":images/LorvantaIcon@2x.png")));
    auto* product = new QLabel(QStringLiteral("<b>Lorvanta</b>"));
    product->setObjectName(QStringLiteral("productLabel"));
    m_versionLabel = new QLabel;
    m_versionLabel->setObjectName(QStringLiteral("versionLabel"));
    const QString site = vendorSite();
    // The link's text is just the host of the site address; the multi-argument arg fills both
    // placeholders in one pass.
    auto* siteLabel = new QLabel(QStringLiteral("<a href=\"%1\">%2</a>").arg(site, QUrl(site).host()));
    siteLabel->setObjectName(QStringLiteral("siteLabel"));
    siteLabel->setOpenExternalLinks(true);
    auto* credit = new QLabel(tr("Keeps costly connections for the applications you choose."));
    credit->setWordWrap(true);
    m_privacyPolicyButton = new QPushButton(tr("Privacy Policy"));
    m_privacyPolicyButton->setObjectName(QStringLiteral("privacyPolicyButton"));
    m_licenseAgreementButton = new QPushButton(tr("License Agreement"));
    m_licenseAgreementButton->setObjectName(QStringLiteral("licenseAgreementButton"));

    auto* text = new QVBoxLayout;
    text->addWidget(product);
    text->addWidget(m_versionLabel);
    text->addWidget(siteLabel);
    text->addWidget(credit);
    auto* top = new QHBoxLayout;
    top->addWidget(m_icon, 0, Qt::AlignTop);
    top->addLayout(text, 1);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(m_privacyPolicyButton);
    buttons->addWidget(m_licenseAgreementButton);
    buttons->addStretch();
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(top);
    layout->addStretch();
    layout->addLayout(buttons);

    connect(m_privacyPolicyButton, &QPushButton::clicked, this, &AboutDialog::on_privacyPolicyButton_clicked);
    connect(m_licenseAgreementButton, &QPushButton::clicked, this, &AboutDialog::on_licenseAgreementButton_clicked);

    // On a high-density screen the dialog starts at 420 by 180 and may not shrink below one and a
    // half times that, 630 by 270.
    if (dpiRatio > 1.0) {
        resize(420, 180);
        setMinimumSize(int(width() * 1.5), int(height() * 1.5));
    }
    // Centres the size hint, grown to at least the minimum size, in the primary screen's available
    // area; with no primary screen the window system places the dialog.
    if (QScreen* screen = QGuiApplication::primaryScreen())
        setGeometry(QStyle::alignedRect(Qt::LeftToRight, Qt::AlignCenter, sizeHint().expandedTo(minimumSize()),
                                        screen->availableGeometry()));

    // In safe mode the version line ends in "Safe mode"; otherwise the suffix is empty and the
    // line ends in a space.
    const bool safeMode = UserPreferences::instance()->safeMode();
    m_versionLabel->setText(versionText(safeMode ? tr("Safe mode") : QString()));
}

QString AboutDialog::versionText(const QString& suffix)
{
    // The arguments fill %1 to %6 in order, so "64" lands in %4 and "237" in %5, giving for
    // example "Version 1.0.5 (237) 64 bit RELEASE".
    return QStringLiteral("Version %1.%2.%3 (%5) %4 bit %6")
        .arg(QStringLiteral("1"), QStringLiteral("0"), QStringLiteral("5"), QStringLiteral("64"), QStringLiteral("237"),
             suffix);
}

QString AboutDialog::vendorSite()
{
    return QStringLiteral("https://www.vorka-networks.com");
}

void AboutDialog::on_privacyPolicyButton_clicked()
{
    // The page paths are appended to vendorSite, which has no trailing slash, so each URL gets
    // exactly one slash between host and path.
    QDesktopServices::openUrl(QUrl(vendorSite() + QStringLiteral("/privacy-policy/")));
}

void AboutDialog::on_licenseAgreementButton_clicked()
{
    QDesktopServices::openUrl(QUrl(vendorSite() + QStringLiteral("/user-agreement")));
}
