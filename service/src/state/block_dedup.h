#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace murvello_service::state {

// The last recorded block-hit instant of each host name, for at most kCap
// names. Every blocked DNS query comes through here under one lock, so the
// table is flat and allocates nothing once warm: the slots keep their text
// buffers from name to name, and emptying a table is one generation step.
// Not thread-safe: the caller holds the lock.
class BlockDedup {
public:
    using Instant = std::chrono::steady_clock::time_point;
    static constexpr std::size_t kCap = 512;

    // True when a hit for `name` at `now` is to be recorded; its entry is then
    // set to now. False while the name's entry is younger than `window` (or
    // lies after now); the entry then keeps its instant. When a new entry
    // would make kCap or more, entries aged `window` or more go first, and if
    // kCap or more still remain, all of them.
    bool admit(std::string_view name, Instant now, std::chrono::nanoseconds window) {
        const std::size_t hash = std::hash<std::string_view>{}(name);
        Slot* slot = find(tables_[current_], name, hash);
        if (live(tables_[current_], *slot)) {
            if (slot->at > now || now - slot->at < window) return false;
        }
        if (size_ >= kCap) {
            drop_aged(now, window);
            if (size_ >= kCap) clear();
            slot = find(tables_[current_], name, hash);
        }
        if (!live(tables_[current_], *slot)) {
            slot->generation = tables_[current_].generation;
            slot->hash = hash;
            slot->name.assign(name);
            ++size_;
        }
        slot->at = now;
        return true;
    }

    std::size_t size() const { return size_; }

private:
    // At most half full, so probe runs stay short.
    static constexpr std::size_t kSlots = 2 * kCap;
    struct Slot {
        std::uint64_t generation = 0;
        std::size_t hash = 0;
        Instant at{};
        std::string name;
    };
    struct Table {
        std::uint64_t generation = 1;  // a slot of another generation is empty
        std::array<Slot, kSlots> slots;
    };

    static bool live(const Table& t, const Slot& s) { return s.generation == t.generation; }

    // The slot holding `name`, or the empty slot where it would go.
    static Slot* find(Table& t, std::string_view name, std::size_t hash) {
        for (std::size_t i = hash % kSlots;; i = (i + 1) % kSlots) {
            Slot& s = t.slots[i];
            if (!live(t, s) || (s.hash == hash && s.name == name)) return &s;
        }
    }

    void drop_aged(Instant now, std::chrono::nanoseconds window) {
        Table& from = tables_[current_];
        Table& to = tables_[1 - current_];
        ++to.generation;
        std::size_t kept = 0;
        for (auto& s : from.slots) {
            if (!live(from, s) || (s.at <= now && now - s.at >= window)) continue;
            Slot* target = find(to, s.name, s.hash);
            target->generation = to.generation;
            target->hash = s.hash;
            target->at = s.at;
            target->name.swap(s.name);
            ++kept;
        }
        ++from.generation;
        current_ = 1 - current_;
        size_ = kept;
    }

    void clear() {
        ++tables_[current_].generation;
        size_ = 0;
    }

    std::array<Table, 2> tables_;
    std::size_t current_ = 0;
    std::size_t size_ = 0;
};

}  // namespace murvello_service::state
