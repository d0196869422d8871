#pragma once

// A map of the accounts' kept state that remembers which keys changed since
// it was last asked, so that a request writes the rows it changed and no
// others. Every call that can change an entry notes its key; reading is
// through const calls only, so a change that is not noted does not compile.

#include <QSet>
#include <QString>

#include <utility>

namespace murvello::local_backend::auth {

template <typename Map>
class TrackedMap {
public:
    using mapped_type = typename Map::mapped_type;
    using const_iterator = typename Map::const_iterator;

    bool contains(const QString& key) const { return map_.contains(key); }
    mapped_type value(const QString& key) const { return map_.value(key); }
    const_iterator constFind(const QString& key) const { return map_.constFind(key); }
    const_iterator constEnd() const { return map_.constEnd(); }
    const_iterator begin() const { return map_.cbegin(); }
    const_iterator end() const { return map_.cend(); }
    qsizetype size() const { return map_.size(); }

    mapped_type& operator[](const QString& key) {
        changed_.insert(key);
        return map_[key];
    }
    // The entry, to change in place; null when there is none.
    mapped_type* find(const QString& key) {
        const auto found = map_.find(key);
        if (found == map_.end()) return nullptr;
        changed_.insert(key);
        return &found.value();
    }
    void insert(const QString& key, mapped_type value) {
        changed_.insert(key);
        map_.insert(key, std::move(value));
    }
    void remove(const QString& key) {
        if (map_.remove(key)) changed_.insert(key);
    }
    mapped_type take(const QString& key) {
        if (map_.contains(key)) changed_.insert(key);
        return map_.take(key);
    }
    template <typename Predicate>
    void removeIf(Predicate drop) {
        for (auto it = map_.begin(); it != map_.end();) {
            if (drop(it.value())) {
                changed_.insert(it.key());
                it = map_.erase(it);
            } else {
                ++it;
            }
        }
    }
    void clear() {
        for (auto it = map_.cbegin(); it != map_.cend(); ++it) changed_.insert(it.key());
        map_.clear();
    }

    // What was read back from the file: nothing to write.
    void reset(Map map) {
        map_ = std::move(map);
        changed_.clear();
    }
    // Every entry, as when the whole state is written afresh.
    void markAll() {
        for (auto it = map_.cbegin(); it != map_.cend(); ++it) changed_.insert(it.key());
    }
    QSet<QString> takeChanged() { return std::exchange(changed_, {}); }
    bool changed() const { return !changed_.isEmpty(); }

private:
    Map map_;
    QSet<QString> changed_;
};

}  // namespace murvello::local_backend::auth
