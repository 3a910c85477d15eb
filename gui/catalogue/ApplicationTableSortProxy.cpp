#include "gui/catalogue/ApplicationTableSortProxy.h"

#include "common/Clock.h"
#include "gui/catalogue/ApplicationTableModel.h"

namespace {
constexpr int nameColumn = 2;
constexpr int trafficColumn = 4;
constexpr int hiddenColumn = 5;
constexpr int lastUpdateColumn = 6;
} // namespace

ApplicationTableSortProxy::ApplicationTableSortProxy(QObject* parent)
    : QSortFilterProxyModel(parent), m_resetDate(QDateTime::fromMSecsSinceEpoch(0, Qt::UTC))
{
}

void ApplicationTableSortProxy::setResetDate(const QDateTime& dateTime)
{
    m_resetDate = dateTime;
    invalidateFilter();
}

bool ApplicationTableSortProxy::filterAcceptsRow(int sourceRow, const QModelIndex& sourceParent) const
{
    const QAbstractItemModel* source = sourceModel();
    if (!source)
        return false;
    const bool hidden = source->index(sourceRow, hiddenColumn, sourceParent).data().toBool();
    if (hidden)
        return false;
    // Blocked by the user: listed whatever its traffic, or it could never be allowed again.
    const QVariant enabled = source->index(sourceRow, 0, sourceParent).data(ApplicationTableModel::EnabledRole);
    if (enabled.isValid() && !enabled.toBool())
        return true;
    const quint64 traffic = source->index(sourceRow, trafficColumn, sourceParent).data().toULongLong();
    const QDateTime lastUpdate = source->index(sourceRow, lastUpdateColumn, sourceParent).data().toDateTime();
    if (traffic < staleTrafficLimit && (!lastUpdate.isValid() || lastUpdate < m_resetDate))
        return false;
    if (traffic > busyTrafficLimit)
        return true;
    return lastUpdate.isValid() && lastUpdate.msecsTo(Clock::currentDateTimeUtc()) < recentMSecs;
}

bool ApplicationTableSortProxy::lessThan(const QModelIndex& left, const QModelIndex& right) const
{
    if (left.column() == trafficColumn && right.column() == trafficColumn) {
        const quint64 l = left.data().toULongLong();
        const quint64 r = right.data().toULongLong();
        if (l != r)
            return l < r;
        return left.sibling(left.row(), lastUpdateColumn).data().toDateTime() <
               right.sibling(right.row(), lastUpdateColumn).data().toDateTime();
    }
    if (left.column() == nameColumn && right.column() == nameColumn)
        return QString::compare(left.data().toString(), right.data().toString(), Qt::CaseInsensitive) < 0;
    return false;
}
