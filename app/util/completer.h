#pragma once

#include <coroutine>
#include <exception>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace murvello::platform {

// A one-shot result that coroutines can await: completed once with a value or
// a failure, after which every waiter resumes. Waiters resume directly inside
// complete()/fail(), so a closing link finishes its waiting coroutines before
// it returns; callers complete only from a consistent state.
template <typename T>
class Completer : public std::enable_shared_from_this<Completer<T>> {
    struct Unit {};
    using Value = std::conditional_t<std::is_void_v<T>, Unit, T>;

public:
    static std::shared_ptr<Completer> create() { return std::shared_ptr<Completer>(new Completer()); }

    bool isDone() const { return value_.has_value() || error_ != nullptr; }

    template <typename... Args>
    bool complete(Args&&... args) {
        if (isDone()) return false;
        value_.emplace(std::forward<Args>(args)...);
        resumeAll();
        return true;
    }
    bool fail(std::exception_ptr error) {
        if (isDone()) return false;
        error_ = std::move(error);
        resumeAll();
        return true;
    }

    struct Awaiter {
        std::shared_ptr<Completer> completer;
        bool await_ready() const noexcept { return completer->isDone(); }
        void await_suspend(std::coroutine_handle<> handle) { completer->waiters_.push_back(handle); }
        T await_resume() {
            if (completer->error_) std::rethrow_exception(completer->error_);
            if constexpr (!std::is_void_v<T>) return *completer->value_;
        }
    };
    // Awaits the result; the awaiter keeps the completer alive.
    Awaiter operator co_await() { return Awaiter{this->shared_from_this()}; }

private:
    Completer() = default;
    void resumeAll() {
        auto self = this->shared_from_this();
        auto waiters = std::exchange(waiters_, {});
        for (auto handle : waiters) handle.resume();
    }

    std::optional<Value> value_;
    std::exception_ptr error_;
    std::vector<std::coroutine_handle<>> waiters_;
};

}  // namespace murvello::platform
