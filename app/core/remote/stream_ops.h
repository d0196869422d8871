#pragma once

// Small combinators over Stream for the repositories that compose database
// watches: map, drop repeats, one value, and switching to the stream of the
// newest outer value. Each passes a failure of its source on to a listener
// that hears failures (core/state/stream_failures.h).

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

#include "core/state/stream.h"
#include "core/state/stream_failures.h"
#include "core/store/database_core.h"

namespace murvello::remote {

// A stream that delivers `value` once to each listener, at once.
template <class T>
Stream<T> just(T value) {
    return Stream<T>([value](typename Stream<T>::Listener listener) -> std::shared_ptr<void> {
        listener(value);
        return nullptr;
    });
}

// A watched query's deliveries as a Stream whose failed runs reach the
// listeners that hear failures (WatchedQuery::stream leaves them out).
template <class T>
Stream<T> watchedStream(const WatchedQuery<T>& query) {
    return Stream<T>([query](typename Stream<T>::Listener listener) -> std::shared_ptr<void> {
        FailureListener onFailure = failureListenerOf<T>(listener);
        return std::make_shared<Subscription>(query.listen(nullptr, std::move(listener), std::move(onFailure)));
    });
}

template <class U, class T>
Stream<U> mapStream(Stream<T> source, std::function<U(const T&)> f) {
    return Stream<U>([source, f](typename Stream<U>::Listener listener) -> std::shared_ptr<void> {
        FailureListener onFailure = failureListenerOf<U>(listener);
        return std::make_shared<Subscription>(listenWithFailures<T>(
            source, [f, listener](const T& value) { listener(f(value)); }, std::move(onFailure)));
    });
}

// Drops a value equal to the one delivered just before it.
template <class T>
Stream<T> distinctStream(Stream<T> source) {
    return Stream<T>([source](typename Stream<T>::Listener listener) -> std::shared_ptr<void> {
        auto last = std::make_shared<std::optional<T>>();
        FailureListener onFailure = failureListenerOf<T>(listener);
        return std::make_shared<Subscription>(listenWithFailures<T>(
            source,
            [last, listener](const T& value) {
                if (*last && **last == value) return;
                *last = value;
                listener(value);
            },
            std::move(onFailure)));
    });
}

// For every value of `source`, follows the stream `f` makes of it, and only
// that one: a newer outer value cancels the stream of the one before, so what
// is delivered always belongs to the latest outer value. Database watches never
// end, so waiting for the inner stream to end would pin the first value.
// A failure of the outer stream or of the current inner one is passed on.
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
        FailureListener onFailure = failureListenerOf<U>(listener);
        state->outer = listenWithFailures<T>(
            source,
            [weak, f, listener, onFailure](const T& value) {
                auto alive = weak.lock();
                if (!alive) return;
                alive->inner.cancel();
                const auto generation = ++alive->generation;
                Stream<U> next = f(value);
                auto subscription = listenWithFailures<U>(
                    next,
                    [weak, generation, listener](const U& inner) {
                        auto current = weak.lock();
                        if (!current || current->generation != generation) return;
                        listener(inner);
                    },
                    [weak, generation, onFailure](std::exception_ptr error) {
                        auto current = weak.lock();
                        if (!current || current->generation != generation) return;
                        onFailure(std::move(error));
                    });
                // A synchronous delivery of a newer outer value may have replaced us.
                if (alive->generation == generation) alive->inner = std::move(subscription);
            },
            [weak, onFailure](std::exception_ptr error) {
                if (weak.lock()) onFailure(std::move(error));
            });
        return state;
    });
}

}  // namespace murvello::remote
