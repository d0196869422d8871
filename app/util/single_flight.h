#pragma once

#include <QCoro/QCoroTask>

#include <exception>
#include <memory>
#include <type_traits>
#include <utility>

#include "util/completer.h"

namespace murvello {

// One run of a piece of work at a time: the first caller starts it, and every
// caller that comes while it runs awaits the same result instead of starting
// another. The work ends its flight with finish() (the next call starts a new
// run), keep() (the result stays the answer to every later call) or fail().
template <typename T>
class SingleFlight {
public:
    using Flight = std::shared_ptr<platform::Completer<T>>;

    // Awaits the flight under way; with none, makes one current and hands it
    // to start(flight), which begins the work and returns at its first wait.
    template <typename Start>
    QCoro::Task<T> join(Start start) {
        auto flight = current_;
        if (!flight) {
            flight = platform::Completer<T>::create();
            current_ = flight;
            start(flight);
        }
        // Only the flight is touched from here on: the owner may be gone.
        if constexpr (std::is_void_v<T>) {
            co_await *flight;
        } else {
            T value = co_await *flight;
            co_return value;
        }
    }

    template <typename... Value>
    void finish(const Flight& flight, Value&&... value) {
        forget(flight);
        flight->complete(std::forward<Value>(value)...);
    }

    template <typename... Value>
    void keep(const Flight& flight, Value&&... value) {
        flight->complete(std::forward<Value>(value)...);
    }

    void fail(const Flight& flight, std::exception_ptr failure) {
        forget(flight);
        flight->fail(std::move(failure));
    }

private:
    void forget(const Flight& flight) {
        if (current_ == flight) current_.reset();
    }

    Flight current_;
};

}  // namespace murvello
