#pragma once

// List models of a rule set document for the screens. Each update compares the
// new list with the rows shown, by id, and inserts, removes or changes only the
// rows that differ, so a view keeps its scroll position and delegates.

#include <QAbstractListModel>
#include <QString>

#include <vector>

#include "core/rule_set/rule_set_document.h"
#include "util/keyed_list_model.h"

namespace murvello {

class RuleListModel : public KeyedListModel {
    Q_OBJECT
    Q_PROPERTY(int count READ count NOTIFY countChanged)

public:
    enum Role {
        RuleIdRole = Qt::UserRole + 1,
        KindRole,        // "app", "domain" or "category"
        IdentifierRole,  // executable or package, domain pattern, or category key
        LabelRole,       // the app's label; empty when none
        PlatformRole,    // the app's platform name; empty for other targets
        ModeIdRole,      // empty for rules outside a mode
        HasScheduleRole,
    };
    Q_ENUM(Role)

    using KeyedListModel::KeyedListModel;

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    int count() const { return static_cast<int>(rules_.size()); }
    const std::vector<Rule>& rules() const { return rules_; }
    void update(std::vector<Rule> rules);

signals:
    void countChanged();

private:
    std::vector<Rule> rules_;
};

class ModeListModel : public KeyedListModel {
    Q_OBJECT
    Q_PROPERTY(int count READ count NOTIFY countChanged)

public:
    enum Role { ModeIdRole = Qt::UserRole + 1, NameRole, EnabledRole, HasScheduleRole };
    Q_ENUM(Role)

    using KeyedListModel::KeyedListModel;

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    int count() const { return static_cast<int>(modes_.size()); }
    const std::vector<ModeDefinition>& modes() const { return modes_; }
    void update(std::vector<ModeDefinition> modes);

signals:
    void countChanged();

private:
    std::vector<ModeDefinition> modes_;
};

}  // namespace murvello
