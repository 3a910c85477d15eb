/*
 * Sits between the catalogue and the view and keeps its own copy of each source row's filter and
 * sort values in m_rows. Source signals only mark rows stale (dataChanged, appended rows) or the
 * whole copy out of date (anything else), then start a single-shot timer with a zero interval.
 * refresh rereads just what is marked, then filters and sorts once. filterAcceptsRow and lessThan
 * go through row(), which uses the copy when it is current and reads the source directly when it
 * is not.
 */
#include "gui/catalogue/ApplicationTableSortProxy.h"

#include <QTimer>

#include "common/Clock.h"
#include "gui/catalogue/ApplicationTableModel.h"

namespace {
constexpr int nameColumn = 2;
constexpr int trafficColumn = 4;
constexpr int hiddenColumn = 5;
constexpr int lastUpdateColumn = 6;
} // namespace

// Reset date at the epoch: until setResetDate is called, every known activity counts as after the
// reset.
ApplicationTableSortProxy::ApplicationTableSortProxy(QObject* parent)
    : QSortFilterProxyModel(parent), m_resetDate(QDateTime::fromMSecsSinceEpoch(0, Qt::UTC)),
      m_refreshTimer(new QTimer(this))
{
    // Off so that the base class does not filter and sort again on every source change; refresh
    // does it instead.
    setDynamicSortFilter(false);
    m_refreshTimer->setSingleShot(true);
    // Zero interval: the timer fires once the event loop has handled the signals already queued,
    // so a burst of changes ends in one refresh.
    m_refreshTimer->setInterval(0);
    connect(m_refreshTimer, &QTimer::timeout, this, &ApplicationTableSortProxy::refresh);
}

void ApplicationTableSortProxy::setSourceModel(QAbstractItemModel* model)
{
    // Handlers on a previous source are dropped and the copy forgotten, so nothing of the old
    // model is used.
    for (const auto& c : qAsConst(m_sourceConnections))
        disconnect(c);
    m_sourceConnections.clear();
    m_rowsCurrent = false;
    m_staleRows.clear();
    // Connected before the base class's own handlers, so that the copy is marked out of date before they read it.
    if (model) {
        m_sourceConnections
            << connect(model, &QAbstractItemModel::dataChanged, this,
                       [this](const QModelIndex& topLeft, const QModelIndex& bottomRight) {
                           // Only top-level rows exist in the catalogue; changes under another
                           // index are ignored.
                           if (topLeft.parent().isValid())
                               return;
                           rowsChanged(topLeft.row(), bottomRight.row());
                       })
            << connect(model, &QAbstractItemModel::rowsInserted, this,
                       [this](const QModelIndex& parent, int first, int last) {
                           if (parent.isValid())
                               return;
                           // Rows are added at the end; anything else is read again in full.
                           if (first != m_rows.size())
                               sourceChanged();
                           else
                               rowsChanged(first, last);
                       })
            << connect(model, &QAbstractItemModel::rowsRemoved, this, &ApplicationTableSortProxy::sourceChanged)
            << connect(model, &QAbstractItemModel::modelReset, this, &ApplicationTableSortProxy::sourceChanged)
            << connect(model, &QAbstractItemModel::layoutChanged, this, &ApplicationTableSortProxy::sourceChanged);
    }
    QSortFilterProxyModel::setSourceModel(model);
}

void ApplicationTableSortProxy::rowsChanged(int first, int last)
{
    if (first < 0 || last < first)
        return;
    // While the copy is not current, a full reread is already due, so only the timer is started.
    if (m_rowsCurrent) {
        if (last >= m_rows.size()) {
            // Appended rows widen the copy, and the new entries are marked stale below. Example: a
            // copy of 10 rows with rows 10 to 12 added grows to 13, with rows 10, 11 and 12
            // queued.
            m_rows.resize(last + 1);
            m_stale.resize(last + 1);
        }
        for (int i = first; i <= last; ++i) {
            // The flag keeps a row that changes again before the refresh from entering m_staleRows
            // twice.
            if (!m_stale.at(i)) {
                m_stale[i] = true;
                m_staleRows.append(i);
            }
        }
    }
    // A running timer is left alone, so many changes share one refresh.
    if (!m_refreshTimer->isActive())
        m_refreshTimer->start();
}

void ApplicationTableSortProxy::sourceChanged()
{
    // The list is cleared too, since the full reread covers every row.
    m_rowsCurrent = false;
    m_staleRows.clear();
    if (!m_refreshTimer->isActive())
        m_refreshTimer->start();
}

bool ApplicationTableSortProxy::refreshPending() const
{
    return m_refreshTimer->isActive();
}

void ApplicationTableSortProxy::refresh()
{
    // Stopped so that a direct call also uses up the pending refresh and refreshPending turns
    // false.
    m_refreshTimer->stop();
    const QAbstractItemModel* source = sourceModel();
    if (!source)
        return;
    const int count = source->rowCount();
    // Any difference in row count, such as rows added without a notice, means a full reread.
    if (!m_rowsCurrent || m_rows.size() != count) {
        m_rows.resize(count);
        for (int i = 0; i < count; ++i)
            m_rows[i] = readRow(i, QModelIndex());
        m_stale.fill(false, count);
    } else {
        // Otherwise only the rows marked since the last refresh are read again.
        for (int i : qAsConst(m_staleRows)) {
            m_rows[i] = readRow(i, QModelIndex());
            m_stale[i] = false;
        }
    }
    m_staleRows.clear();
    m_rowsCurrent = true;
    // Rows come and go one by one; the order changes in one step (a sort the view takes as such).
    invalidateFilter();
    // Sorts by the view's current column and order; lessThan orders only columns 2 and 4.
    sort(sortColumn(), sortOrder());
}

void ApplicationTableSortProxy::setResetDate(const QDateTime& dateTime)
{
    m_resetDate = dateTime;
    // Only the filter depends on the reset date, so no reread or sort is needed.
    invalidateFilter();
}

ApplicationTableSortProxy::Row ApplicationTableSortProxy::readRow(int sourceRow, const QModelIndex& sourceParent) const
{
    const QAbstractItemModel* source = sourceModel();
    Row r;
    // The catalogue gives all of a row's values at once.
    if (const auto* catalogue = qobject_cast<const ApplicationTableModel*>(source)) {
        if (sourceParent.isValid())
            return r;
        // One locked read of the bundle gives a consistent set of values for the row.
        const ApplicationTableModel::SortValues values = catalogue->sortValues(sourceRow);
        // A missing row (valid false) is never treated as blocked.
        r.blocked = values.valid && !values.enabled;
        r.hidden = values.hidden;
        r.traffic = values.traffic;
        // An invalid last update means no activity is known; lastUpdate is then 0, which sorts
        // before any real time.
        r.active = values.lastUpdate.isValid();
        r.lastUpdate = r.active ? values.lastUpdate.toMSecsSinceEpoch() : 0;
        r.name = values.name;
        return r;
    }
    // Any other source is read cell by cell, through the same columns and role the catalogue
    // serves.
    const QVariant enabled = source->index(sourceRow, 0, sourceParent).data(ApplicationTableModel::EnabledRole);
    // A row with no enabled value is not blocked.
    r.blocked = enabled.isValid() && !enabled.toBool();
    r.name = source->index(sourceRow, nameColumn, sourceParent).data().toString();
    r.traffic = source->index(sourceRow, trafficColumn, sourceParent).data().toULongLong();
    r.hidden = source->index(sourceRow, hiddenColumn, sourceParent).data().toBool();
    const QDateTime lastUpdate = source->index(sourceRow, lastUpdateColumn, sourceParent).data().toDateTime();
    r.active = lastUpdate.isValid();
    r.lastUpdate = r.active ? lastUpdate.toMSecsSinceEpoch() : 0;
    return r;
}

const ApplicationTableSortProxy::Row& ApplicationTableSortProxy::row(int sourceRow, const QModelIndex& sourceParent,
                                                                     Row& scratch) const
{
    // The copy is used only when it is current, the row is top-level and in range and not marked
    // stale; otherwise the source is read into the caller's scratch, which outlives the returned
    // reference's use in the caller.
    if (m_rowsCurrent && !sourceParent.isValid() && sourceRow >= 0 && sourceRow < m_rows.size() &&
        !m_stale.at(sourceRow))
        return m_rows.at(sourceRow);
    scratch = readRow(sourceRow, sourceParent);
    return scratch;
}

bool ApplicationTableSortProxy::filterAcceptsRow(int sourceRow, const QModelIndex& sourceParent) const
{
    if (!sourceModel())
        return false;
    Row scratch;
    const Row& r = row(sourceRow, sourceParent, scratch);
    if (r.hidden)
        return false;
    // Blocked by the user: listed whatever its traffic, or it could never be allowed again.
    if (r.blocked)
        return true;
    // Little traffic with no activity after the reset, or none known, hides the row.
    if (r.traffic < staleTrafficLimit && (!r.active || r.lastUpdate < m_resetDate.toMSecsSinceEpoch()))
        return false;
    // Past that test, a row with more traffic than busyTrafficLimit is listed regardless of time.
    if (r.traffic > busyTrafficLimit)
        return true;
    // The rest are listed only within an hour (3600000 ms) of their last activity. Example:
    // traffic 5000 last seen after the reset, 30 minutes ago, is listed; seen two hours ago, it is
    // not.
    return r.active && Clock::currentMSecsSinceEpoch() - r.lastUpdate < recentMSecs;
}

bool ApplicationTableSortProxy::lessThan(const QModelIndex& left, const QModelIndex& right) const
{
    // Only columns 2 and 4 have an order; any other column, or a pair from two columns, compares
    // as not less.
    if (left.column() != right.column() || (left.column() != trafficColumn && left.column() != nameColumn))
        return false;
    Row leftScratch;
    Row rightScratch;
    const Row& l = row(left.row(), left.parent(), leftScratch);
    const Row& r = row(right.row(), right.parent(), rightScratch);
    if (left.column() == trafficColumn) {
        if (l.traffic != r.traffic)
            return l.traffic < r.traffic;
        // Equal traffic is ordered by last activity in milliseconds; rows with none known have 0
        // and come first in ascending order.
        return l.lastUpdate < r.lastUpdate;
    }
    // Names compare case-insensitively.
    return QString::compare(l.name, r.name, Qt::CaseInsensitive) < 0;
}
