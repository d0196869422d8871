#pragma once

#include <QString>

#include <QCoro/QCoroTask>

#include <functional>
#include <memory>
#include <optional>

#include "core/backend/backend_runtime.h"
#include "core/contracts/family_repository.h"
#include "core/repositories/rule_set_sync_service.h"
#include "core/store/family_cache_queries.h"
#include "core/store/family_cache_rows.h"
#include "core/store/rule_set_tables.h"

namespace murvello {

class AppDatabase;
class AuthService;

// The guardian's family over the local cache: reads come from the cached
// family tables and the stored rule sets; a change to synchronised data is
// written to the cache, queued in the outbox and followed by a sync request;
// invitations, time answers, extra time and feedback go straight to the
// backend. Holds no state of its own.
class CachedFamilyRepository : public FamilyRepository {
public:
    // Fetches one rule set from the backend and stores it; yields false when
    // that fails (the sync service's fetchRuleSetDocument).
    using FetchRuleSet = std::function<QCoro::Task<bool>(QString ruleSetId)>;

    CachedFamilyRepository(AppDatabase& database, std::shared_ptr<AuthService> auth, backend::BackendRuntime runtime,
                           std::shared_ptr<RuleSetSyncService> sync, FetchRuleSet fetchRuleSet);

    Stream<std::optional<QString>> watchFamilyId() override;
    Stream<QList<FamilyMemberView>> watchMembers() override;
    QCoro::Task<> createFamily(QString name) override;
    QCoro::Task<FamilyInvite> createInvite(QString displayName, std::optional<QString> memberId) override;
    QCoro::Task<> revokeDevice(QString deviceId) override;
    QCoro::Task<QString> createParentalRuleSet(QString pinHash, QString deviceId, QString name,
                                               QString setBy) override;
    QCoro::Task<> assignRuleSet(QString deviceId, QString ruleSetId) override;
    Stream<DeviceDetailView> watchDevice(QString deviceId) override;
    QCoro::Task<QList<RuleSetSummaryView>> availableRuleSets() override;
    QCoro::Task<bool> ensureRuleSetLocally(QString ruleSetId) override;
    QCoro::Task<std::optional<std::int64_t>> servedRuleSetVersion(QString ruleSetId) override;
    Stream<QList<TamperRecord>> watchFamilyTamperEvents() override;
    QCoro::Task<> acknowledgeTamper(QString tamperEventId) override;
    QCoro::Task<TimeRequestAnswer> answerTimeRequest(bool grant, QString requestId) override;
    QCoro::Task<> grantExtraTime(QString deviceId, qint64 minutes, RuleTarget target) override;
    QCoro::Task<> sendFeedback(QString title, QString body) override;

    // The view of a cached device row; an unreadable enforcement state gives
    // the defaults.
    static DeviceView toDeviceView(const CachedDevice& row);
    static QList<FamilyMemberView> toMemberViews(const QList<family_cache::MemberWithDevice>& rows);
    static TamperRecord toTamperRecord(const CachedTamperEvent& row);
    static RuleSetSummaryView toSummary(const LocalRuleSet& row);

private:
    std::optional<QString> signedInUserId() const;
    // Starts a sync and does not wait for it.
    void startSync(const QString& reason);
    QCoro::Task<void> syncAndWait(QString reason);

    AppDatabase& database_;
    std::shared_ptr<AuthService> auth_;
    backend::BackendRuntime runtime_;
    std::shared_ptr<RuleSetSyncService> sync_;
    FetchRuleSet fetchRuleSet_;
};

}  // namespace murvello
