#pragma once

#include <QDialog>

class QLabel;
class QPushButton;
class PixmapFrame;

// The "About" window: product, version and the vendor's pages.
class AboutDialog : public QDialog
{
    Q_OBJECT
public:
    explicit AboutDialog(double dpiRatio = 1.0, QWidget* parent = nullptr);

    // "Version 1.0.5 (237) 64 bit <suffix>", shared with the diagnostic window.
    static QString versionText(const QString& suffix);
    // The vendor's web site; the two pages are below it.
    static QString vendorSite();

public slots:
    void on_privacyPolicyButton_clicked();
    void on_licenseAgreementButton_clicked();

private:
    PixmapFrame* m_icon;
    QLabel* m_versionLabel;
    QPushButton* m_privacyPolicyButton;
    QPushButton* m_licenseAgreementButton;
};
