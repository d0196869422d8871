#pragma once

// List models whose rows keep their identity (a key per entry) across
// updates: a new list is applied row by row, inserting, removing and changing
// only what differs, so a view keeps its scroll position and delegates.
//
//   class LedgerModel : public KeyedRows<GameEvent> {
//       Q_OBJECT
//       QString keyOf(const GameEvent& e) const override { return e.id; }
//       ...
//   };
//   ledger.replaceEntries(events);

#include <QAbstractListModel>
#include <QList>
#include <QString>

#include <algorithm>
#include <cstddef>
#include <functional>
#include <vector>

namespace murvello {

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

// The row notices of a list model, open to the shared update routine.
class KeyedListModel : public QAbstractListModel {
    Q_OBJECT

public:
    using QAbstractListModel::QAbstractListModel;

    void announceInsert(int first, int last) { beginInsertRows({}, first, last); }
    void finishInsert() { endInsertRows(); }
    void announceRemove(int first, int last) { beginRemoveRows({}, first, last); }
    void finishRemove() { endRemoveRows(); }
};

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

// A keyed list model over a vector of entries compared with ==.
template <typename Entry>
class KeyedRows : public KeyedListModel {
public:
    using KeyedListModel::KeyedListModel;

    int rowCount(const QModelIndex& parent = {}) const override {
        return parent.isValid() ? 0 : static_cast<int>(entries_.size());
    }

    const std::vector<Entry>& entries() const { return entries_; }

    // Roles whose value depends on the row's position rather than on its
    // entry: announced again for every row after an update.
    virtual QList<int> positionRoles() const { return {}; }

protected:
    virtual QString keyOf(const Entry& entry) const = 0;

    const Entry* entryAt(const QModelIndex& index) const {
        if (!index.isValid() || index.row() < 0 || index.row() >= rowCount()) return nullptr;
        return &entries_[static_cast<std::size_t>(index.row())];
    }

    void replaceEntries(std::vector<Entry> next) {
        syncRows(
            noticesOf(this), entries_, std::move(next), [this](const Entry& entry) { return keyOf(entry); },
            std::equal_to<Entry>());
        const QList<int> positional = positionRoles();
        if (!positional.isEmpty()) refreshAll(positional);
    }

    // Every row again (the language changed, or the time moved on).
    void refreshAll(const QList<int>& roles = {}) {
        if (!entries_.empty()) emit dataChanged(index(0), index(static_cast<int>(entries_.size()) - 1), roles);
    }

private:
    std::vector<Entry> entries_;
};

}  // namespace murvello
