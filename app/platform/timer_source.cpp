/*
 * Supplies one-shot waits from QTimer and builds an interruptible sleep on them. The returned
 * handle owns the timer, so dropping it cancels the callback.
 */
#include "platform/timer_source.h"

#include <QTimer>

#include "util/completer.h"

namespace murvello::platform {

namespace {

class QtTimerSource : public TimerSource {
public:
    std::shared_ptr<void> schedule(std::chrono::milliseconds delay, std::function<void()> fire) override {
        auto timer = std::shared_ptr<QTimer>(new QTimer(), [](QTimer* t) {
            t->stop();
            // The handle may be dropped inside the timer's own callback, so deletion waits for the
            // event loop.
            t->deleteLater();
        });
        timer->setSingleShot(true);
        timer->setTimerType(Qt::PreciseTimer);
        QObject::connect(timer.get(), &QTimer::timeout, timer.get(), std::move(fire));
        timer->start(delay);
        return timer;
    }
};

}  // namespace

std::shared_ptr<TimerSource> systemTimerSource() { return std::make_shared<QtTimerSource>(); }

QCoro::Task<void> Sleeper::sleep(std::chrono::milliseconds delay) {
    // Only one sleep runs at a time: a new one ends the previous.
    wake();
    auto done = Completer<void>::create();
    current_ = done;
    std::weak_ptr<Completer<void>> weak = done;
    timer_ = timers_->schedule(delay, [weak] {
        if (auto c = weak.lock()) c->complete();
    });
    co_await *done;
}

void Sleeper::wake() {
    timer_.reset();
    // current_ is emptied before complete(), so a sleep begun by the resumed code is not lost.
    if (auto current = std::static_pointer_cast<Completer<void>>(std::exchange(current_, nullptr))) current->complete();
}

}  // namespace murvello::platform
