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
    if (busy_ || !years_.contains(year) || year == chosenYear_) return;
    chosenYear_ = year;
    emit changed();
}

QCoro::Task<void> AgeGateViewModel::confirm() {
    if (!canContinue()) co_return;
    QPointer<AgeGateViewModel> self(this);
    const bool adult = auth_screens::isAdultByBirthYear(chosenYear_, now_);
    auto registrar = registrar_;
    busy_ = true;
    emit changed();
    std::exception_ptr failure;
    try {
        auto storing = registrar->recordDeclaredAge(adult);
        co_await storing;
        if (self && adult && askNotifications_) {
            auto asking = askNotifications_();
            co_await asking;
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self) co_return;
    busy_ = false;
    if (!failure) {
        if (adult) emit closed(true);
        else noticeShown_ = true;
    }
    emit changed();
    if (failure) std::rethrow_exception(failure);
}

void AgeGateViewModel::dismissNotice() {
    if (noticeShown_) emit closed(false);
}

void AgeGateViewModel::leave() {
    if (!noticeShown_ && !busy_) emit closed(QVariant());
}

}  // namespace murvello
