#pragma once

#include <QDialog>
#include <QSharedPointer>

class ApplicationTableModel;
class NetworkConfiguration;
class QPlainTextEdit;
class QPushButton;

// The "Report info..." window: a text that collects the catalogue and network reports for support, with a
// button to copy it all. Its text keeps at most maximumLines lines, the oldest going first, so a client that
// runs for weeks with the window open does not grow without end.
class DebugWindow : public QDialog
{
    Q_OBJECT
public:
    static constexpr int maximumLines = 20000;

    DebugWindow(const QSharedPointer<ApplicationTableModel>& model, NetworkConfiguration* networkConfiguration,
                QWidget* parent = nullptr);

    QPlainTextEdit* textEdit() const { return m_textEdit; }

public slots:
    void on_appRefreshButton_clicked();
    void on_refreshButton_clicked();
    void on_copyToClipboard_clicked();
    void on_closeButton_clicked();
    void appendDebug(const QString& text);

private:
    QSharedPointer<ApplicationTableModel> m_model;
    NetworkConfiguration* m_networkConfiguration;
    QPlainTextEdit* m_textEdit;
    QPushButton* m_appRefreshButton;
    QPushButton* m_refreshButton;
    QPushButton* m_copyToClipboard;
    QPushButton* m_closeButton;
};
