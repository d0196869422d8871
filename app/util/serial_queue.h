#pragma once

#include "util/completer.h"

#include <QCoro/QCoroTask>

#include <exception>
#include <functional>
#include <memory>

namespace murvello {

// Runs asynchronous jobs one at a time, in the order they were handed in: a
// job starts only after every earlier one has ended, however it ended. A job's
// failure reaches only its own caller. The queue must outlive its jobs.
class SerialQueue {
public:
    using Job = std::function<QCoro::Task<void>()>;

    QCoro::Task<void> run(Job job) {
        auto previous = tail_;
        auto mine = platform::Completer<void>::create();
        tail_ = mine;
        if (previous) co_await *previous;  // never fails: completed, not failed
        std::exception_ptr failure;
        try {
            auto work = job();
            co_await work;
        } catch (...) {
            failure = std::current_exception();
        }
        if (tail_ == mine) tail_.reset();
        mine->complete();
        if (failure) std::rethrow_exception(failure);
    }

    bool idle() const { return tail_ == nullptr; }

private:
    std::shared_ptr<platform::Completer<void>> tail_;
};

}  // namespace murvello
