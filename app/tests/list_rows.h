#pragma once

// A screen's list as its delegates read it: each row's named roles, and the
// changes a model announced while a test acted on it.

#include <QAbstractItemModel>
#include <QList>
#include <QObject>
#include <QVariantList>
#include <QVariantMap>

namespace murvello::list_rows {

inline QAbstractItemModel* modelOf(const QObject* viewModel, const char* list) {
    return qobject_cast<QAbstractItemModel*>(viewModel->property(list).value<QObject*>());
}

// Every row with its roles by name; `entry` (the whole row again) is left out.
inline QVariantList rowsOf(const QAbstractItemModel* model) {
    QVariantList rows;
    if (!model) return rows;
    const auto roles = model->roleNames();
    for (int row = 0; row < model->rowCount(); ++row) {
        QVariantMap values;
        for (auto role = roles.begin(); role != roles.end(); ++role) {
            if (role.value() == "entry") continue;
            values.insert(QString::fromLatin1(role.value()), model->data(model->index(row, 0), role.key()));
        }
        rows.append(values);
    }
    return rows;
}

inline QVariantList rowsOf(const QObject* viewModel, const char* list) { return rowsOf(modelOf(viewModel, list)); }

// One role of every row, in order.
inline QVariantList columnOf(const QAbstractItemModel* model, const char* role) {
    QVariantList out;
    for (const QVariant& row : rowsOf(model)) out.append(row.toMap().value(QString::fromLatin1(role)));
    return out;
}

// What a model announced: the rows it said changed, and any change of shape.
class ChangeLog {
public:
    explicit ChangeLog(QAbstractItemModel* model) {
        QObject::connect(model, &QAbstractItemModel::dataChanged, &context_,
                         [this](const QModelIndex& first, const QModelIndex& last) {
                             for (int row = first.row(); row <= last.row(); ++row) changed.append(row);
                         });
        QObject::connect(model, &QAbstractItemModel::rowsInserted, &context_, [this] { ++reshaped; });
        QObject::connect(model, &QAbstractItemModel::rowsRemoved, &context_, [this] { ++reshaped; });
        QObject::connect(model, &QAbstractItemModel::rowsMoved, &context_, [this] { ++reshaped; });
        QObject::connect(model, &QAbstractItemModel::modelReset, &context_, [this] { ++reshaped; });
        QObject::connect(model, &QAbstractItemModel::layoutChanged, &context_, [this] { ++reshaped; });
    }

    QList<int> changed;  // a row per announcement
    int reshaped = 0;    // inserts, removals, moves, resets and layout changes

private:
    QObject context_;
};

}  // namespace murvello::list_rows
