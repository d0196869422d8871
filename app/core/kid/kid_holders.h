#pragma once

// The state holders through which the kid screens and the router reach the
// kid services. The start-up composition overrides kidProfileStoreProvider,
// kidPairingServiceProvider, tokenSyncServiceProvider, kidEconomyServiceProvider
// and kidTimeRequestServiceProvider (kid_time_requests.h) with the services it
// built; the others derive from those and follow their changes.

#include <QObject>
#include <QString>
#include <QTimer>

#include <exception>
#include <memory>
#include <optional>

#include "core/content/content_model.h"
#include "core/kid/kid_economy.h"
#include "core/kid/kid_link.h"
#include "core/kid/kid_pairing_service.h"
#include "core/kid/kid_profile_store.h"
#include "core/kid/token_sync_service.h"
#include "core/state/clock.h"
#include "core/state/provider.h"
#include "core/state/stream.h"
#include "util/derived_value.h"

namespace murvello {

class KidProfileStore;

// The current kid link, following the profile store's changes.
class KidLinkController : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool paired READ paired NOTIFY changed)
    Q_PROPERTY(bool setupDone READ setupDone NOTIFY changed)
    Q_PROPERTY(QString status READ statusName NOTIFY changed)

public:
    explicit KidLinkController(std::shared_ptr<KidProfileStore> store, QObject* parent = nullptr);

    const KidLink& link() const { return link_; }
    bool paired() const { return link_.status == KidLinkStatus::paired; }
    const std::optional<KidProfile>& profile() const { return link_.profile; }
    bool setupDone() const { return link_.profile && link_.profile->setupDone; }
    // "unpaired", "paired" or "leftAwaitingPin".
    QString statusName() const;

signals:
    void changed();

private:
    std::shared_ptr<KidProfileStore> store_;
    Subscription subscription_;
    KidLink link_;
};

// The whole coin ledger, again after every change.
class KidCoinEventsHolder : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool loading READ loading NOTIFY changed)

public:
    explicit KidCoinEventsHolder(std::shared_ptr<KidEconomyService> economy, QObject* parent = nullptr);
    bool loading() const { return !rows_.has_value(); }
    const std::optional<QList<KidCoinEvent>>& rows() const { return rows_; }

signals:
    void changed();

private:
    Subscription subscription_;
    std::optional<QList<KidCoinEvent>> rows_;
};

// The coin day, resolved again on every ledger change and when the local day
// turns: a check every minute, and when the app comes back to the front.
class KidDayHolder : public QObject {
    Q_OBJECT

public:
    KidDayHolder(std::shared_ptr<KidEconomyService> economy, std::shared_ptr<KidCoinEventsHolder> events,
                 QObject* parent = nullptr);
    const std::optional<KidDayResolution>& day() const { return day_; }
    const std::exception_ptr& error() const { return error_; }
    // Today's key while the day is resolved, else none.
    std::optional<QString> resolvedKey() const;
    // Resolves the day again when the local day is no longer the one last
    // resolved; what the minute check runs.
    void checkDay();

signals:
    void changed();

private:
    void resolve();

    std::shared_ptr<KidEconomyService> economy_;
    std::shared_ptr<KidCoinEventsHolder> events_;
    std::optional<KidDayResolution> day_;
    std::exception_ptr error_;
    int generation_ = 0;
    QString checkedDay_;
    QTimer* dayCheck_ = nullptr;
};

// The wallet of the ledger; its daily sums only while the day is resolved.
class KidWalletHolder : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool loading READ loading NOTIFY changed)
    Q_PROPERTY(qint64 coins READ coins NOTIFY changed)

public:
    KidWalletHolder(std::shared_ptr<KidCoinEventsHolder> events, std::shared_ptr<KidDayHolder> day,
                    QObject* parent = nullptr);
    bool loading() const { return !wallet_.has_value(); }
    qint64 coins() const { return wallet_ ? wallet_->coins() : 0; }
    const std::optional<KidWallet>& wallet() const { return wallet_; }

signals:
    void changed();

private:
    void recompute();

    std::shared_ptr<KidCoinEventsHolder> events_;
    std::shared_ptr<KidDayHolder> day_;
    std::optional<KidWallet> wallet_;
};

extern const state::Provider<std::shared_ptr<KidLinkController>> kidLinkProvider;
// Whether the link's status is paired.
extern const state::Provider<std::shared_ptr<DerivedValue<bool>>> kidPairedProvider;
// The link's profile, or none.
extern const state::Provider<std::shared_ptr<DerivedValue<std::optional<KidProfile>>>> kidProfileProvider;
extern const state::Provider<std::shared_ptr<KidCoinEventsHolder>> kidCoinEventsProvider;
extern const state::Provider<std::shared_ptr<KidDayHolder>> kidDayProvider;
extern const state::Provider<std::shared_ptr<KidWalletHolder>> kidWalletProvider;
extern const state::Provider<ContentPlatform> kidContentPlatformProvider;
extern const state::Provider<Clock> kidClockProvider;
// kidProfileStoreProvider, kidPairingServiceProvider, tokenSyncServiceProvider,
// kidEconomyServiceProvider and kidTimeRequestServiceProvider are declared
// beside their services.

}  // namespace murvello
