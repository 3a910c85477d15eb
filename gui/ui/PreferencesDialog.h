/*
 * Declares the settings dialog, whose constructor reads the stored preferences and whose protected
 * slots each write one control's change back.
 */
#pragma once

#include <QDialog>

class QCheckBox;
class QComboBox;
class QPushButton;

// The Settings window: every control changes its preference or the update checker at once.
class PreferencesDialog : public QDialog
{
    Q_OBJECT
public:
    explicit PreferencesDialog(double dpiRatio = 1.0, QWidget* parent = nullptr);

protected slots:
    // Each slot takes its control's raw signal value: a check box's state, compared with
    // Qt::Checked, or the period box's index from 0 to 3.
    void flashIconChanged(int state);
    void updateCheckChanged(int state);
    void updatePeriodChanged(int index);
    void updateNowClicked();
    void updateOnStartupChanged(int state);
    void openAtLoginChanged(int state);

private:
    QCheckBox* m_flashIconInTaskbar;
    QCheckBox* m_updateCheckCheckbox;
    QComboBox* m_updateCheckPeriod;
    QPushButton* m_updateNowButton;
    QCheckBox* m_updateOnStartupCheckbox;
    QCheckBox* m_openAtLoginCheckbox;
};
