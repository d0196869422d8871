/*
 * Presents the rules and modes of a document as flat rows that a view reads by role. Each model
 * answers rowCount and data from its own vector, and roleNames gives the names under which QML
 * delegates reach the roles. New content enters through update, which hands syncRows the rows, the
 * new list, the id as key and a comparison of contents, then reports a changed count.
 */
#include "core/rule_set/rule_set_models.h"

#include <algorithm>
#include <functional>

namespace murvello {

namespace {

QString kindOf(const RuleTarget& target) {
    if (std::holds_alternative<AppTarget>(target)) return QStringLiteral("app");
    if (std::holds_alternative<DomainTarget>(target)) return QStringLiteral("domain");
    // Reached for whatever is neither app nor domain, so a new alternative in RuleTarget would be
    // reported as "category" here, while std::get in identifierOf would throw
    // std::bad_variant_access.
    return QStringLiteral("category");
}

QString identifierOf(const RuleTarget& target) {
    if (const auto* app = std::get_if<AppTarget>(&target)) return app->identifier;
    if (const auto* domain = std::get_if<DomainTarget>(&target)) return domain->pattern;
    return std::get<CategoryTarget>(target).category;
}

}  // namespace

int RuleListModel::rowCount(const QModelIndex& parent) const {
    // A valid parent is itself a row, and rows of a flat list have no children.
    return parent.isValid() ? 0 : count();
}

QVariant RuleListModel::data(const QModelIndex& index, int role) const {
    // The bounds must be checked before the cast below, which would turn a negative row into a
    // huge index.
    if (!index.isValid() || index.row() < 0 || index.row() >= count()) return {};
    const Rule& rule = rules_[static_cast<std::size_t>(index.row())];
    // Null for domain and category targets, which makes the label and platform roles fall back to
    // an empty string.
    const auto* app = std::get_if<AppTarget>(&rule.target);
    switch (role) {
        case RuleIdRole: return rule.id;
        case KindRole: return kindOf(rule.target);
        case IdentifierRole: return identifierOf(rule.target);
        case LabelRole: return app && app->label ? *app->label : QString();
        case PlatformRole: return app ? toName(app->platform) : QString();
        case ModeIdRole: return rule.modeId.value_or(QString());
        case HasScheduleRole: return rule.schedule.has_value();
        default: return {};
    }
}

QHash<int, QByteArray> RuleListModel::roleNames() const {
    // Delegates bind to these strings, so renaming one breaks the QML that uses it.
    return {{RuleIdRole, "ruleId"},     {KindRole, "kind"},     {IdentifierRole, "identifier"},
            {LabelRole, "label"},       {PlatformRole, "platform"}, {ModeIdRole, "modeId"},
            {HasScheduleRole, "hasSchedule"}};
}

void RuleListModel::update(std::vector<Rule> rules) {
    // Taken before syncRows, which works on rules_ itself; count() reads its size.
    const int before = count();
    // Rule defines no equality, so two rules with the same id are compared by their JSON; a field
    // that toJson omits would not count as a change.
    syncRows(
        noticesOf(this), rules_, std::move(rules), [](const Rule& rule) { return rule.id; },
        [](const Rule& a, const Rule& b) { return a.toJson() == b.toJson(); });
    // Swapping one rule for another leaves the size alone, so going from 3 rules to 3 others emits
    // nothing here.
    if (count() != before) emit countChanged();
}

int ModeListModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : count();
}

QVariant ModeListModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() < 0 || index.row() >= count()) return {};
    const ModeDefinition& mode = modes_[static_cast<std::size_t>(index.row())];
    switch (role) {
        case ModeIdRole: return mode.id;
        case NameRole: return mode.name;
        case EnabledRole: return mode.enabled;
        case HasScheduleRole: return mode.schedule.has_value();
        default: return {};
    }
}

QHash<int, QByteArray> ModeListModel::roleNames() const {
    return {{ModeIdRole, "modeId"}, {NameRole, "name"}, {EnabledRole, "enabled"}, {HasScheduleRole, "hasSchedule"}};
}

void ModeListModel::update(std::vector<ModeDefinition> modes) {
    const int before = count();
    // Same scheme as for rules: the id pairs old and new modes, and the JSON, schedule included,
    // decides whether a paired row changed.
    syncRows(
        noticesOf(this), modes_, std::move(modes), [](const ModeDefinition& mode) { return mode.id; },
        [](const ModeDefinition& a, const ModeDefinition& b) { return a.toJson() == b.toJson(); });
    if (count() != before) emit countChanged();
}

}  // namespace murvello
