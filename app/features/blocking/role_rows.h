#pragma once

// The small lists of the blocking panes (limit pills, day chips, time windows,
// a child's apps): rows of named values under a key, applied row by row so a
// view keeps its delegates, their focus and its scroll position.
//
//   RoleRowsModel pills({"label", "selected"});
//   pills.replace({{"none", {{"label", "No limit"}, {"selected", true}}}, ...});
//
// In QML a delegate reads them through `required property var model`.

#include <QHash>
#include <QStringList>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

#include <vector>

#include "core/util/keyed_list_model.h"

namespace murvello {

struct RoleRow {
    QString key;
    QVariantMap values;
    bool operator==(const RoleRow&) const = default;
};

class RoleRowsModel : public KeyedRows<RoleRow> {
    Q_OBJECT
    QML_ANONYMOUS
    Q_PROPERTY(int count READ count NOTIFY countChanged)

public:
    explicit RoleRowsModel(QStringList roles, QObject* parent = nullptr);

    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;
    int count() const { return rowCount(); }
    void replace(std::vector<RoleRow> rows);
    // One value of one row; invalid outside the list.
    Q_INVOKABLE QVariant value(int row, const QString& role) const;
    // The key of each row, in order.
    QStringList keys() const;

signals:
    void countChanged();

protected:
    QString keyOf(const RoleRow& row) const override { return row.key; }

private:
    QStringList roles_;
};

}  // namespace murvello
