/*
 * Drives the age question from a chosen year to one of three closing results. confirm() stores the
 * answer through store(); an adult then closes with true, while anyone else gets the notice and
 * closes through dismissNotice().
 */
#include "features/auth/age_gate_view_model.h"

#include <QPointer>

#include "features/auth/auth_rules.h"

namespace murvello {

AgeGateViewModel::AgeGateViewModel(std::shared_ptr<PushRegistrar> registrar, QDateTime now,
                                   NotificationStep askNotifications, QObject* parent)
    : QObject(parent),
      registrar_(std::move(registrar)),
      now_(std::move(now)),
      askNotifications_(std::move(askNotifications)),
      years_(auth_screens::birthYearChoices(now_.date())) {}

void AgeGateViewModel::choose(int year) {
    if (busy() || !years_.contains(year) || year == chosenYear_) return;
    chosenYear_ = year;
    emit changed();
}

QCoro::Task<void> AgeGateViewModel::confirm() {
    if (!canContinue()) co_return;
    // Uses the same now_ that built the list of years, so choices and verdict rest on one date.
    const bool adult = auth_screens::isAdultByBirthYear(chosenYear_, now_);
    auto storing = operation_.run([this, adult] { return store(this, registrar_, adult); });
    const auto outcome = co_await std::move(storing);
    if (outcome.failure) std::rethrow_exception(outcome.failure);
    if (!outcome.shown) co_return;
    if (adult) emit closed(true);
    else noticeShown_ = true;
    emit changed();
}

QCoro::Task<void> AgeGateViewModel::store(QPointer<AgeGateViewModel> self, std::shared_ptr<PushRegistrar> registrar,
                                          bool adult) {
    auto storing = registrar->recordDeclaredAge(adult);
    co_await storing;
    // The age is stored first, so a failed store skips the notification step.
    if (!self || !adult || !self->askNotifications_) co_return;
    auto asking = self->askNotifications_();
    co_await asking;
}

void AgeGateViewModel::dismissNotice() {
    if (noticeShown_) emit closed(false);
}

void AgeGateViewModel::leave() {
    // The exits exclude each other: once the notice shows, only dismissNotice() closes.
    if (!noticeShown_ && !busy()) emit closed(QVariant());
}

}  // namespace murvello
