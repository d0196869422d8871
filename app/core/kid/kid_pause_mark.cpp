/*
 * Stores the start instant and compares it with the clock on each query, so the pause needs no
 * timer to end.
 */
#include "core/kid/kid_pause_mark.h"

#include "core/kid/kid_link.h"
#include "core/store/database.h"

namespace murvello {

namespace {
const QString kKey = QString::fromLatin1(kid_keys::pausedAt);
}

QCoro::Task<void> KidPauseMark::start() {
    auto writing = database_->putSetting(kKey, formatKidInstant(clock_()));
    co_await std::move(writing);
}

QCoro::Task<bool> KidPauseMark::isActive() {
    auto reading = database_->setting(kKey);
    const auto stored = co_await std::move(reading);
    if (!stored) co_return false;
    const auto started = parseKidInstant(*stored);
    if (!started) co_return false;
    const QDateTime now = clock_().toUTC();
    // The end is exclusive: a pause begun at 14:00:00 holds at 14:59:59 and is over at 15:00:00. A
    // start later than now, as after the clock is set back, is removed too.
    if (now >= *started && now < started->addSecs(kPauseSeconds)) co_return true;
    auto removing = database_->removeSetting(kKey);
    co_await std::move(removing);
    co_return false;
}

QCoro::Task<void> KidPauseMark::clear() {
    auto removing = database_->removeSetting(kKey);
    co_await std::move(removing);
}

}  // namespace murvello
