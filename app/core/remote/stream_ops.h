#pragma once

// Small combinators over Stream for the repositories that compose database
// watches: map, drop repeats, one value, and switching to the stream of the
// newest outer value.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

#include "core/state/stream.h"

namespace murvello::remote {

// A stream that delivers `value` once to each listener, at once.
template <class T>
Stream<T> just(T value) {
    return Stream<T>([value](typename Stream<T>::Listener listener) -> std::shared_ptr<void> {
        listener(value);
        return nullptr;
    });
}

template <class U, class T>
Stream<U> mapStream(Stream<T> source, std::function<U(const T&)> f) {
    return Stream<U>([source, f](typename Stream<U>::Listener listener) -> std::shared_ptr<void> {
        return std::make_shared<Subscription>(source.listen([f, listener](const T& value) { listener(f(value)); }));
    });
}

// Drops a value equal to the one delivered just before it.
template <class T>
Stream<T> distinctStream(Stream<T> source) {
    return Stream<T>([source](typename Stream<T>::Listener listener) -> std::shared_ptr<void> {
        auto last = std::make_shared<std::optional<T>>();
        return std::make_shared<Subscription>(source.listen([last, listener](const T& value) {
            if (*last && **last == value) return;
            *last = value;
            listener(value);
        }));
    });
}

// For every value of `source`, follows the stream `f` makes of it, and only
// that one: a newer outer value cancels the stream of the one before, so what
// is delivered always belongs to the latest outer value. Database watches never
// end, so waiting for the inner stream to end would pin the first value.
template <class U, class T>
Stream<U> switchStream(Stream<T> source, std::function<Stream<U>(const T&)> f) {
    return Stream<U>([source, f](typename Stream<U>::Listener listener) -> std::shared_ptr<void> {
        struct State {
            Subscription outer;
            Subscription inner;
            std::uint64_t generation = 0;
        };
        auto state = std::make_shared<State>();
        std::weak_ptr<State> weak = state;
        state->outer = source.listen([weak, f, listener](const T& value) {
            auto alive = weak.lock();
            if (!alive) return;
            alive->inner.cancel();
            const auto generation = ++alive->generation;
            Stream<U> next = f(value);
            auto subscription = next.listen([weak, generation, listener](const U& inner) {
                auto current = weak.lock();
                if (!current || current->generation != generation) return;
                listener(inner);
            });
            // A synchronous delivery of a newer outer value may have replaced us.
            if (alive->generation == generation) alive->inner = std::move(subscription);
        });
        return state;
    });
}

}  // namespace murvello::remote
