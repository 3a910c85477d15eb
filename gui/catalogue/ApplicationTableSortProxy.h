#pragma once

#include <QDateTime>
#include <QSortFilterProxyModel>
#include <QVector>

class QTimer;

// Between the catalogue and the list: decides which bundles are listed (not hidden ones, nor idle ones with little
// traffic) and orders them by name (column 2) or by traffic since the counter reset (column 4, then last activity).
// A bundle the user blocked stays listed however quiet it is, so that it can always be allowed again.
// A statistics answer changes thousands of rows at once: instead of moving each row as it changes (a layout change
// per row for the view), the list is filtered and sorted again once, after the changes of one pass of the event
// loop, from a copy of the values it sorts by.
class ApplicationTableSortProxy : public QSortFilterProxyModel
{
    Q_OBJECT
public:
    // Traffic below which a bundle not seen since the reset is left out, and above which it is always listed.
    static constexpr quint64 staleTrafficLimit = 100000;
    static constexpr quint64 busyTrafficLimit = 10000;
    // How long a quiet bundle stays listed after its last activity.
    static constexpr qint64 recentMSecs = 3600000;

    explicit ApplicationTableSortProxy(QObject* parent = nullptr);

    void setSourceModel(QAbstractItemModel* model) override;
    // The date-time from which the traffic counter now counts; re-filters the list.
    void setResetDate(const QDateTime& dateTime);
    QDateTime resetDate() const { return m_resetDate; }
    // True while changes of the source wait for the next refresh.
    bool refreshPending() const;

public slots:
    // Filters and sorts the whole list again from fresh copies of the rows' values.
    void refresh();

protected:
    bool filterAcceptsRow(int sourceRow, const QModelIndex& sourceParent) const override;
    bool lessThan(const QModelIndex& left, const QModelIndex& right) const override;

private:
    struct Row
    {
        quint64 traffic = 0;
        qint64 lastUpdate = 0; // milliseconds since the epoch
        bool active = false;   // lastUpdate is known
        bool hidden = false;
        bool blocked = false;
        QString name;
    };
    Row readRow(int sourceRow, const QModelIndex& sourceParent) const;
    // The copy when it is current, else the source's values read into scratch.
    const Row& row(int sourceRow, const QModelIndex& sourceParent, Row& scratch) const;
    // Some rows changed: only those are read again at the refresh.
    void rowsChanged(int first, int last);
    // Anything else: every row is read again.
    void sourceChanged();

    QDateTime m_resetDate;
    QVector<Row> m_rows;
    // Per row of m_rows: its copy is out of date; and the list of those rows.
    QVector<bool> m_stale;
    QVector<int> m_staleRows;
    bool m_rowsCurrent = false;
    QTimer* m_refreshTimer;
    QList<QMetaObject::Connection> m_sourceConnections;
};
