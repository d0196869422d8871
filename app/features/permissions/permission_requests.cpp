/*
 * Carries a permission request from a screen to its end and holds the rules for who sees usage
 * data and whether consent still covers it. A request by name is parsed, then run as a detached
 * coroutine that ends in one signal. For usage access the coroutine parks under a numbered ticket
 * until the screen hands that ticket back through consentClosed. ConsentTicket keeps the number on
 * the screen's side and gives it up on the first answer.
 */
#include "features/permissions/permission_requests.h"

#include <QDebug>

#include <utility>

#include "features/protection/enforcement_texts.h"
#include "core/holders/enforcement_holders.h"
#include "util/completer.h"
#include "util/detached.h"

namespace murvello {

QCoro::Task<void> requestPermissionWithDisclosure(UsageConsentOpener openUsageAccessConsent,
                                                  PermissionStatusController* statuses,
                                                  EnforcementPermission permission,
                                                  std::optional<UsageConsentAudience> pendingAudience) {
    if (permission == EnforcementPermission::usageStats) {
        if (openUsageAccessConsent) {
            auto opening = openUsageAccessConsent(pendingAudience);
            (void)co_await opening;
        }
        co_return;
    }
    if (!statuses) co_return;
    auto requesting = statuses->request(permission);
    co_await requesting;
}

// The order of the tests matters: a kid device gets its answer even while the document is loading,
// and a failure wins over loading. For another role, a finished read with no mode gives personal.
std::optional<UsageConsentAudience> usageAccessAudience(DeviceRole role, const AppliedDocumentRead& applied) {
    if (role == DeviceRole::kid) return UsageConsentAudience::supervised;
    if (applied.failed) return UsageConsentAudience::supervised;
    if (applied.loading) return std::nullopt;
    if (applied.mode == RuleSetMode::parental) return UsageConsentAudience::supervised;
    return UsageConsentAudience::personal;
}

bool permissionRowTappable(PermissionState state, bool requesting) {
    if (requesting) return false;
    switch (state) {
    case PermissionState::denied:
    case PermissionState::permanentlyDenied: return true;
    case PermissionState::granted:
    case PermissionState::notApplicable: return false;
    }
    return false;
}

bool usageConsentOutdated(std::optional<UsageConsentAudience> audience,
                          const std::optional<PermissionStatus>& status, const UsageConsentRead& consent) {
    // An empty audience also differs from supervised, so an undecided audience never reports
    // outdated consent.
    if (audience != UsageConsentAudience::supervised) return false;
    if (!status || status->of(EnforcementPermission::usageStats) != PermissionState::granted) return false;
    // A failed read counts as outdated, while one still under way does not. With supervised and
    // granted, loaded=false gives false, then loaded=true with no consent gives true.
    if (consent.failed) return true;
    if (!consent.loaded) return false;
    if (!consent.consent) return true;
    return consent.consent->state != UsageConsentState::current;
}

std::optional<EnforcementPermission> parseEnforcementPermission(const QString& name) {
    // The match is exact against toName, so a permission left out of this list cannot be requested
    // by name.
    for (auto permission :
         {EnforcementPermission::accessibility, EnforcementPermission::vpn, EnforcementPermission::overlay,
          EnforcementPermission::deviceAdmin, EnforcementPermission::notifications,
          EnforcementPermission::batteryOptimization, EnforcementPermission::usageStats,
          EnforcementPermission::windowsService}) {
        if (toName(permission) == name) return permission;
    }
    return std::nullopt;
}

QString toName(UsageConsentAudience audience) {
    switch (audience) {
        case UsageConsentAudience::personal: return QStringLiteral("personal");
        case UsageConsentAudience::supervised: return QStringLiteral("supervised");
        case UsageConsentAudience::supervisedWithoutCause: break;
    }
    return QStringLiteral("supervisedWithoutCause");
}

std::optional<UsageConsentAudience> parseUsageConsentAudience(const QString& name) {
    for (auto audience : {UsageConsentAudience::personal, UsageConsentAudience::supervised,
                          UsageConsentAudience::supervisedWithoutCause}) {
        if (toName(audience) == name) return audience;
    }
    return std::nullopt;
}

// --- PermissionRequests ------------------------------------------------------

PermissionRequests::PermissionRequests(PermissionStatusController* statuses, QObject* parent)
    : QObject(parent), statuses_(statuses) {}

void PermissionRequests::request(const QString& permission, const QString& pendingAudience) {
    const auto parsed = parseEnforcementPermission(permission);
    if (!parsed) {
        // An unknown name fails at once, before request() returns, with the name itself as the
        // message.
        emit failed(permission, permission);
        return;
    }
    detached(run(QPointer<PermissionRequests>(this), *parsed, parseUsageConsentAudience(pendingAudience)),
             "permission request");
}

void PermissionRequests::consentClosed(int ticket, bool allowed) {
    auto found = pendingConsents_.find(ticket);
    if (found == pendingConsents_.end()) return;
    auto resume = std::move(found->second);
    // The entry is erased before the call, so closing the same ticket again, even from inside
    // resume, finds nothing and does nothing.
    pendingConsents_.erase(found);
    resume(allowed);
}

void ConsentTicket::setRequests(PermissionRequests* requests) {
    if (requests_ == requests) return;
    requests_ = requests;
    emit changed();
}

void ConsentTicket::take(int ticket) {
    // Taking the ticket already held must not refuse it. Holding 3, take(3) changes nothing, while
    // take(5) answers 3 with false and then holds 5.
    if (ticket == ticket_) return;
    // Left waiting, the earlier request would hold its permission request open for good.
    if (held()) answer(false);
    ticket_ = ticket;
    emit changed();
}

bool ConsentTicket::answer(bool allowed) {
    // The ticket is cleared before anything is notified, so a handler that answers again gets
    // false and the request is answered once.
    const int ticket = std::exchange(ticket_, 0);
    if (ticket == 0) return false;
    emit changed();
    if (requests_) requests_->consentClosed(ticket, allowed);
    return true;
}

QCoro::Task<void> PermissionRequests::requestAsync(EnforcementPermission permission,
                                                   std::optional<UsageConsentAudience> pendingAudience) {
    QPointer<PermissionRequests> self(this);
    UsageConsentOpener opener = [self](std::optional<UsageConsentAudience> audience) -> QCoro::Task<bool> {
        return openConsent(self, audience);
    };
    auto requesting = requestPermissionWithDisclosure(opener, statuses_.data(), permission, pendingAudience);
    co_await requesting;
}

QCoro::Task<bool> PermissionRequests::openConsent(QPointer<PermissionRequests> self,
                                                  std::optional<UsageConsentAudience> audience) {
    // The object is gone, so no screen can be asked: this counts as not allowed.
    if (!self) co_return false;
    auto answer = platform::Completer<bool>::create();
    // Incremented before use, so the first ticket is 1 and 0 stays free to mean none held.
    const int ticket = ++self->nextTicket_;
    // Stored before the signal goes out, so a handler that closes the ticket straight away finds
    // its entry.
    self->pendingConsents_[ticket] = [answer](bool allowed) { answer->complete(allowed); };
    emit self->consentRequested(ticket, audience ? toName(*audience) : QString());
    co_return co_await *answer;
}

QCoro::Task<void> PermissionRequests::run(QPointer<PermissionRequests> self, EnforcementPermission permission,
                                          std::optional<UsageConsentAudience> pendingAudience) {
    // Started and not awaited: its failure ends in the failed signal.
    QString failure;
    // Kept apart from the text, because an exception of unknown type leaves the message empty and
    // must still end in failed.
    bool refused = false;
    try {
        auto requesting = self->requestAsync(permission, pendingAudience);
        co_await requesting;
    } catch (const EnforcementException& error) {
        refused = true;
        failure = enforcementErrorText(error);
    } catch (const std::exception& error) {
        refused = true;
        failure = QString::fromUtf8(error.what());
    } catch (...) {
        refused = true;
    }
    // The object may have been destroyed during the wait, so it is checked again before a signal
    // is emitted.
    if (!self) co_return;
    if (refused) {
        emit self->failed(toName(permission), failure);
    } else {
        // This means the request ended, not that access was granted: a disclosure closed without
        // Allow also arrives here, since its answer is discarded.
        emit self->finished(toName(permission));
    }
}

}  // namespace murvello
