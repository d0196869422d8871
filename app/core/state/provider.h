#pragma once

#include <QString>

#include <functional>
#include <memory>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/state/errors.h"

// The app's state holders.
//
// A holder is declared once, as a Provider<T> (one value) or a Family<Key, T>
// (one value per key), usually as an `extern const` in the header of what it
// holds and defined in its .cpp:
//
//     extern const state::Provider<std::shared_ptr<SettingsStore>> settingsStoreProvider;
//     const state::Provider<std::shared_ptr<SettingsStore>> settingsStoreProvider{"settingsStoreProvider"};
//
// Values live in a Scope. The start-up composition owns one Scope for the life
// of the process and fills, through override(), every holder that has no value
// of its own (repositories, stores, the local time zone). Reading such a holder
// without its override throws NotProvidedError, whose text is "fornecido em
// main". A holder declared with a create function builds its value from other
// holders the first time it is read and keeps it for the life of the scope; a
// family does so once per key. Tests make their own Scope and override what
// they need with fakes.
//
// Screens: a screen's state holder is a QObject with Q_PROPERTY values and
// change signals (see RuleSetController), created by a Family or Provider whose
// value is a std::shared_ptr to it. QML reaches it through an object the
// composition registers with the engine and whose Q_INVOKABLE functions return
// the holder's QObject*; the scope keeps ownership (set QQmlEngine::CppOwnership
// on what is handed out).
//
// Everything runs on the UI thread; a Scope is not thread-safe.
namespace murvello::state {

class Scope;

template <typename T>
class Provider {
public:
    using Create = std::function<T(Scope&)>;

    // No value of its own: must be overridden before it is read.
    explicit Provider(QString name) : name_(std::move(name)) {}
    Provider(QString name, Create create) : name_(std::move(name)), create_(std::move(create)) {}
    Provider(const Provider&) = delete;
    Provider& operator=(const Provider&) = delete;

    const QString& name() const { return name_; }
    const Create& create() const { return create_; }

private:
    QString name_;
    Create create_;
};

template <typename Key, typename T, typename Hash = std::hash<Key>>
class Family {
public:
    using Create = std::function<T(Scope&, const Key&)>;

    Family(QString name, Create create) : name_(std::move(name)), create_(std::move(create)) {}
    Family(const Family&) = delete;
    Family& operator=(const Family&) = delete;

    const QString& name() const { return name_; }
    const Create& create() const { return create_; }

private:
    QString name_;
    Create create_;
};

class Scope {
public:
    Scope() = default;
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;
    // Values go in the reverse order of their creation, so a value outlives
    // those built from it.
    ~Scope() {
        while (!owned_.empty()) owned_.pop_back();
    }

    // Binds the holder to a value for the life of the scope. Done by the
    // composition before anything reads the holder.
    template <typename T>
    void override(const Provider<T>& provider, T value) {
        if (auto* slot = find<T>(&provider)) {
            slot->value = std::move(value);
            return;
        }
        insert<T>(&provider, std::move(value));
    }

    template <typename T>
    bool isProvided(const Provider<T>& provider) const {
        return index_.count(&provider) != 0 || static_cast<bool>(provider.create());
    }

    template <typename T>
    const T& read(const Provider<T>& provider) {
        if (auto* slot = find<T>(&provider)) return slot->value;
        if (!provider.create()) throw NotProvidedError(provider.name());
        T value = provider.create()(*this);
        // The create function may have read other holders meanwhile.
        if (auto* slot = find<T>(&provider)) return slot->value;
        return insert<T>(&provider, std::move(value));
    }

    template <typename Key, typename T, typename Hash>
    const T& read(const Family<Key, T, Hash>& family, const Key& key) {
        using Map = std::unordered_map<Key, T, Hash>;
        auto* slot = find<Map>(&family);
        if (!slot) {
            insert<Map>(&family, Map{});
            slot = find<Map>(&family);
        }
        if (auto found = slot->value.find(key); found != slot->value.end()) return found->second;
        T value = family.create()(*this, key);
        // Map nodes are stable, so a nested read of the same family is safe.
        return slot->value.emplace(key, std::move(value)).first->second;
    }

private:
    struct SlotBase {
        virtual ~SlotBase() = default;
    };
    template <typename T>
    struct Slot : SlotBase {
        explicit Slot(T v) : value(std::move(v)) {}
        T value;
    };

    template <typename T>
    Slot<T>* find(const void* key) const {
        auto it = index_.find(key);
        return it == index_.end() ? nullptr : static_cast<Slot<T>*>(it->second);
    }

    template <typename T>
    T& insert(const void* key, T value) {
        auto slot = std::make_unique<Slot<T>>(std::move(value));
        auto* raw = slot.get();
        owned_.push_back(std::move(slot));
        index_[key] = raw;
        return raw->value;
    }

    std::unordered_map<const void*, SlotBase*> index_;
    std::vector<std::unique_ptr<SlotBase>> owned_;
};

}  // namespace murvello::state
