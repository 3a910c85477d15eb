#pragma once

#include <QAbstractListModel>
#include <QList>
#include <QString>

// A list of bundles with the roles the interface reads ("enabled", "name", "icon", "traffic", the catalogue's
// role numbers), without the catalogue behind it.
class StandInAppModel : public QAbstractListModel
{
    Q_OBJECT
public:
    struct Row
    {
        QString name;
        QString icon;
        QString traffic;
        bool enabled = true;
    };

    explicit StandInAppModel(const QList<Row>& rows, QObject* parent = nullptr);
    // count rows named "Application 0001"... with alternating allowed state (every third refused).
    static QList<Row> generated(int count);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role) override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    QHash<int, QByteArray> roleNames() const override;

    const Row& row(int i) const { return m_rows.at(i); }

private:
    QList<Row> m_rows;
};
