/*
 * Presents a fixed list of rows to QML under the role names the interface reads. Only the enabled
 * flag can change, through setData, which signals a change of that one row.
 */
#include "tests/support/StandInAppModel.h"

namespace {
// The numbers start just above Qt::UserRole (256) and must match the catalogue's roles, since the
// interface is written against those.
enum Roles { EnabledRole = 257, NameRole = 258, IconRole = 259, TrafficRole = 260 };
}

StandInAppModel::StandInAppModel(const QList<Row>& rows, QObject* parent) : QAbstractListModel(parent), m_rows(rows) {}

QList<StandInAppModel::Row> StandInAppModel::generated(int count)
{
    QList<Row> rows;
    for (int i = 0; i < count; ++i) {
        Row row;
        // Numbering starts at one, zero-padded to four digits. For example, i = 11 gives
        // "Application 0012", icon "app4" and traffic "11.1 MB", and it is enabled; i = 2, 5, 8…
        // are disabled.
        row.name = QStringLiteral("Application %1").arg(i + 1, 4, 10, QLatin1Char('0'));
        row.icon = QStringLiteral("app%1").arg(i % 7);
        row.traffic = QStringLiteral("%1.%2 MB").arg(i % 500).arg(i % 10);
        row.enabled = i % 3 != 2;
        rows.append(row);
    }
    return rows;
}

int StandInAppModel::rowCount(const QModelIndex& parent) const
{
    // A valid parent asks for a child level, which this flat list does not have.
    return parent.isValid() ? 0 : m_rows.size();
}

QVariant StandInAppModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= m_rows.size())
        return QVariant();
    const Row& row = m_rows.at(index.row());
    switch (role) {
    case EnabledRole:
        return row.enabled;
    case NameRole:
    // Views that read the default role get the name as well.
    case Qt::DisplayRole:
        return row.name;
    case IconRole:
        return row.icon;
    case TrafficRole:
        return row.traffic;
    default:
        return QVariant();
    }
}

bool StandInAppModel::setData(const QModelIndex& index, const QVariant& value, int role)
{
    if (!index.isValid() || index.row() >= m_rows.size() || role != EnabledRole)
        return false;
    m_rows[index.row()].enabled = value.toBool();
    emit dataChanged(index, index);
    return true;
}

Qt::ItemFlags StandInAppModel::flags(const QModelIndex& index) const
{
    return QAbstractListModel::flags(index) | Qt::ItemIsEditable;
}

QHash<int, QByteArray> StandInAppModel::roleNames() const
{
    return {{EnabledRole, "enabled"}, {NameRole, "name"}, {IconRole, "icon"}, {TrafficRole, "traffic"}};
}
