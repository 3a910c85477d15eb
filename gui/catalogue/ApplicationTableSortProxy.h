#pragma once

#include <QDateTime>
#include <QSortFilterProxyModel>

// Between the catalogue and the list: decides which bundles are listed (not hidden ones, nor idle ones with little
// traffic) and orders them by name (column 2) or by traffic since the counter reset (column 4, then last activity).
// A bundle the user blocked stays listed however quiet it is, so that it can always be allowed again.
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

    // The date-time from which the traffic counter now counts; re-filters the list.
    void setResetDate(const QDateTime& dateTime);
    QDateTime resetDate() const { return m_resetDate; }

protected:
    bool filterAcceptsRow(int sourceRow, const QModelIndex& sourceParent) const override;
    bool lessThan(const QModelIndex& left, const QModelIndex& right) const override;

private:
    QDateTime m_resetDate;
};
