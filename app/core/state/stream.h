#pragma once

#include <functional>
#include <memory>
#include <utility>
#include <vector>

// A stream of values delivered on the UI thread, the form in which contracts
// hand out things that change over time ("watch" operations).
//
// A producer builds a Stream from a start function: given a listener, it begins
// delivering (it may call the listener at once, from inside listen) and returns
// a handle whose destruction stops delivery. A consumer keeps the Subscription
// returned by listen for as long as it wants values; dropping it or calling
// cancel() stops delivery. StreamSource is a ready-made producer that hands
// each added value to every current listener.
namespace murvello {

class Subscription {
public:
    Subscription() = default;
    explicit Subscription(std::shared_ptr<void> handle) : handle_(std::move(handle)) {}
    void cancel() { handle_.reset(); }
    bool active() const { return handle_ != nullptr; }

private:
    std::shared_ptr<void> handle_;
};

template <typename T>
class Stream {
public:
    using Listener = std::function<void(const T&)>;
    using Start = std::function<std::shared_ptr<void>(Listener)>;

    Stream() = default;
    explicit Stream(Start start) : start_(std::move(start)) {}

    // A stream made without a start function delivers nothing.
    [[nodiscard]] Subscription listen(Listener listener) const {
        if (!start_) return Subscription(std::make_shared<int>(0));
        auto handle = start_(std::move(listener));
        return Subscription(handle ? std::move(handle) : std::make_shared<int>(0));
    }

private:
    Start start_;
};

template <typename T>
class StreamSource {
public:
    StreamSource() : listeners_(std::make_shared<Listeners>()) {}

    void add(const T& value) {
        // A listener may cancel itself or others while being called.
        auto current = listeners_->entries;
        for (auto& entry : current) {
            if (auto alive = entry.lock()) (*alive)(value);
        }
    }

    Stream<T> stream() const {
        std::weak_ptr<Listeners> weak = listeners_;
        return Stream<T>([weak](typename Stream<T>::Listener listener) -> std::shared_ptr<void> {
            auto strong = weak.lock();
            if (!strong) return nullptr;
            auto kept = std::make_shared<typename Stream<T>::Listener>(std::move(listener));
            strong->entries.push_back(kept);
            strong->prune();
            return kept;
        });
    }

    int listenerCount() const {
        listeners_->prune();
        return static_cast<int>(listeners_->entries.size());
    }

private:
    struct Listeners {
        std::vector<std::weak_ptr<typename Stream<T>::Listener>> entries;
        void prune() {
            std::erase_if(entries, [](const auto& entry) { return entry.expired(); });
        }
    };
    std::shared_ptr<Listeners> listeners_;
};

}  // namespace murvello
