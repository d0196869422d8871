#include "core/rule_set/rule_set_models.h"

#include <algorithm>
#include <functional>

namespace murvello {

namespace {

// How a model announces its row changes; built inside the model's own
// members, which may call the protected begin/end functions.
struct RowNotices {
    std::function<void(int first, int last)> beginInsert, beginRemove;
    std::function<void()> endInsert, endRemove;
    std::function<void(int row)> changed;
};

// Brings `shown` to `next` one row change at a time, keyed by id().
template <class Item, class Id, class Same>
void syncRows(const RowNotices& notices, std::vector<Item>& shown, std::vector<Item> next, Id id, Same same) {
    for (std::size_t i = 0; i < next.size(); ++i) {
        const int row = static_cast<int>(i);
        if (i < shown.size() && id(shown[i]) == id(next[i])) {
            if (!same(shown[i], next[i])) {
                shown[i] = next[i];
                notices.changed(row);
            }
            continue;
        }
        // A row shown further down moves up by removing the rows before it,
        // unless the row here is still wanted; anything else is a new row here.
        auto later = std::find_if(shown.begin() + static_cast<std::ptrdiff_t>(std::min(i, shown.size())),
                                  shown.end(), [&](const Item& item) { return id(item) == id(next[i]); });
        const bool stillWanted =
            i < shown.size() && std::any_of(next.begin() + static_cast<std::ptrdiff_t>(i), next.end(),
                                            [&](const Item& item) { return id(item) == id(shown[i]); });
        if (later != shown.end() && !stillWanted) {
            notices.beginRemove(row, static_cast<int>(later - shown.begin()) - 1);
            shown.erase(shown.begin() + row, later);
            notices.endRemove();
            --i;  // compare this position again (wraps to the same i after ++i)
            continue;
        }
        notices.beginInsert(row, row);
        shown.insert(shown.begin() + row, next[i]);
        notices.endInsert();
    }
    if (shown.size() > next.size()) {
        notices.beginRemove(static_cast<int>(next.size()), static_cast<int>(shown.size()) - 1);
        shown.resize(next.size());
        notices.endRemove();
    }
}

template <class Model>
RowNotices noticesOf(Model* model) {
    return RowNotices{
        [model](int first, int last) { model->announceInsert(first, last); },
        [model](int first, int last) { model->announceRemove(first, last); },
        [model] { model->finishInsert(); },
        [model] { model->finishRemove(); },
        [model](int row) { emit model->dataChanged(model->index(row), model->index(row)); },
    };
}

QString kindOf(const RuleTarget& target) {
    if (std::holds_alternative<AppTarget>(target)) return QStringLiteral("app");
    if (std::holds_alternative<DomainTarget>(target)) return QStringLiteral("domain");
    return QStringLiteral("category");
}

QString identifierOf(const RuleTarget& target) {
    if (const auto* app = std::get_if<AppTarget>(&target)) return app->identifier;
    if (const auto* domain = std::get_if<DomainTarget>(&target)) return domain->pattern;
    return std::get<CategoryTarget>(target).category;
}

}  // namespace

int RuleListModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : count();
}

QVariant RuleListModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() < 0 || index.row() >= count()) return {};
    const Rule& rule = rules_[static_cast<std::size_t>(index.row())];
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
    return {{RuleIdRole, "ruleId"},     {KindRole, "kind"},     {IdentifierRole, "identifier"},
            {LabelRole, "label"},       {PlatformRole, "platform"}, {ModeIdRole, "modeId"},
            {HasScheduleRole, "hasSchedule"}};
}

void RuleListModel::update(std::vector<Rule> rules) {
    const int before = count();
    syncRows(
        noticesOf(this), rules_, std::move(rules), [](const Rule& rule) { return rule.id; },
        [](const Rule& a, const Rule& b) { return a.toJson() == b.toJson(); });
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
    syncRows(
        noticesOf(this), modes_, std::move(modes), [](const ModeDefinition& mode) { return mode.id; },
        [](const ModeDefinition& a, const ModeDefinition& b) { return a.toJson() == b.toJson(); });
    if (count() != before) emit countChanged();
}

}  // namespace murvello
