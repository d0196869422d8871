#pragma once

// Failures on a Stream, for the producers and consumers that care. A consumer
// that wants to hear that the source failed (a database read that threw)
// listens with listenWithFailures; a producer that can fail hands its failures
// to failureListenerOf(listener), which does nothing for a listener given to
// plain listen. A failure does not end the stream: a later value may follow.

#include <exception>
#include <functional>
#include <memory>
#include <utility>

#include "core/state/stream.h"

namespace murvello {

using FailureListener = std::function<void(std::exception_ptr)>;

// A value listener that also hears failures; producers find it through
// std::function::target.
template <class T>
class FailureAwareListener {
public:
    FailureAwareListener(std::function<void(const T&)> onValue, FailureListener onFailure)
        : onValue_(std::move(onValue)), onFailure_(std::move(onFailure)) {}
    void operator()(const T& value) const { onValue_(value); }
    void fail(std::exception_ptr error) const {
        if (onFailure_) onFailure_(std::move(error));
    }

private:
    std::function<void(const T&)> onValue_;
    FailureListener onFailure_;
};

template <class T>
typename Stream<T>::Listener listenerWithFailures(std::function<void(const T&)> onValue, FailureListener onFailure) {
    return typename Stream<T>::Listener(FailureAwareListener<T>(std::move(onValue), std::move(onFailure)));
}

template <class T>
[[nodiscard]] Subscription listenWithFailures(const Stream<T>& stream, std::function<void(const T&)> onValue,
                                              FailureListener onFailure) {
    return stream.listen(listenerWithFailures<T>(std::move(onValue), std::move(onFailure)));
}

// Where a producer sends its failures for this listener.
template <class T>
FailureListener failureListenerOf(const typename Stream<T>::Listener& listener) {
    if (const auto* aware = listener.template target<FailureAwareListener<T>>()) {
        return [aware = *aware](std::exception_ptr error) { aware.fail(std::move(error)); };
    }
    return [](std::exception_ptr) {};
}

}  // namespace murvello
