#pragma once

#include <QList>
#include <QString>

#include <optional>

#include <QCoro/QCoroTask>

#include <memory>

#include "core/contracts/family_values.h"
#include "core/rule_set/rule_set_document.h"
#include "core/contracts/supervision_values.h"
#include "core/state/provider.h"
#include "core/state/stream.h"

namespace murvello {

// The guardian's family: members, devices, invitations, parental rule sets,
// tamper events, time answers and grants. Asynchronous operations return when
// their local effect is done; what the backend must learn is queued and a
// synchronisation requested.
class FamilyRepository {
public:
    virtual ~FamilyRepository() = default;

    // The current family id, none while there is none (an empty id counts as
    // none); repeats are not delivered.
    virtual Stream<std::optional<QString>> watchFamilyId() = 0;
    // Members of the current family with their devices; empty without a family.
    virtual Stream<QList<FamilyMemberView>> watchMembers() = 0;
    virtual QCoro::Task<> createFamily(QString name) = 0;
    // Fails "Crie a família antes de convidar alguém." (no_family) without a
    // family, and "Conecte o app à nuvem para gerar um código." (local_mode)
    // when a member's code is asked for without the backend.
    virtual QCoro::Task<FamilyInvite> createInvite(QString displayName, std::optional<QString> memberId) = 0;
    virtual QCoro::Task<> revokeDevice(QString deviceId) = 0;
    // Returns the new rule set id. Fails "Crie a família antes de montar as
    // regras de um aparelho." (no_family) without family id or member id.
    virtual QCoro::Task<QString> createParentalRuleSet(QString pinHash, QString deviceId, QString name,
                                                       QString setBy) = 0;
    virtual QCoro::Task<> assignRuleSet(QString deviceId, QString ruleSetId) = 0;
    // Until the device has a stored record, DeviceView::placeholder.
    virtual Stream<DeviceDetailView> watchDevice(QString deviceId) = 0;
    virtual QCoro::Task<QList<RuleSetSummaryView>> availableRuleSets() = 0;
    virtual QCoro::Task<bool> ensureRuleSetLocally(QString ruleSetId) = 0;
    // The version under which the backend serves the rule set to its devices
    // now: what a device reports as applied is counted in it, never in this
    // computer's own count of edits. None when it cannot be read (local mode,
    // offline, a set the backend does not serve).
    virtual QCoro::Task<std::optional<std::int64_t>> servedRuleSetVersion(QString ruleSetId) {
        (void)ruleSetId;
        co_return std::nullopt;
    }
    virtual Stream<QList<TamperRecord>> watchFamilyTamperEvents() = 0;
    virtual QCoro::Task<> acknowledgeTamper(QString tamperEventId) = 0;
    // Fails with SupervisionUnavailable.
    virtual QCoro::Task<TimeRequestAnswer> answerTimeRequest(bool grant, QString requestId) = 0;
    virtual QCoro::Task<> grantExtraTime(QString deviceId, qint64 minutes, RuleTarget target) = 0;
    // Title and body are sent trimmed.
    virtual QCoro::Task<> sendFeedback(QString title, QString body) = 0;
};

// Overridden by the start-up composition.
extern const state::Provider<std::shared_ptr<FamilyRepository>> familyRepositoryProvider;

}  // namespace murvello
