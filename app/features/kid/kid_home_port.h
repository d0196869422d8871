#pragma once

// What the kid home and its neighbours read of the kid services: the link's
// profile, the coin ledger, the coin day, the wallet, the learning content,
// the applied rule set and the service's parental report, and the trade.
// The composed app fills it from the state holders.

#include <QObject>
#include <QtQml/qqmlregistration.h>

#include <QCoro/QCoroTask>

#include <memory>
#include <optional>

#include "core/content/content_model.h"
#include "core/kid/kid_progress.h"
#include "core/kid/kid_economy.h"
#include "core/kid/kid_holders.h"
#include "features/kid/kid_screen_rules.h"

namespace murvello {

class AppliedDocumentHolder;
class ContentBundleHolder;
class EnforcementStateController;

class KidHomePort : public QObject {
    Q_OBJECT
    QML_ANONYMOUS

public:
    struct Parts {
        std::shared_ptr<KidLinkController> link;
        std::shared_ptr<KidCoinEventsHolder> events;
        std::shared_ptr<KidDayHolder> day;
        std::shared_ptr<KidWalletHolder> wallet;
        std::shared_ptr<KidEconomyService> economy;
        std::shared_ptr<ContentBundleHolder> content;           // optional
        // The content of a port with no repository behind it.
        ContentBundlePtr fixedContent;
        std::shared_ptr<AppliedDocumentHolder> applied;         // optional
        std::shared_ptr<EnforcementStateController> enforcement;  // optional
        ContentPlatform platform = ContentPlatform::windows;
        Clock clock = [] { return QDateTime::currentDateTimeUtc(); };
    };

    explicit KidHomePort(Parts parts, QObject* parent = nullptr);

    const std::optional<KidProfile>& profile() const { return parts_.link->profile(); }
    const std::optional<QList<KidCoinEvent>>& events() const { return parts_.events->rows(); }
    std::optional<QString> today() const { return parts_.day->resolvedKey(); }
    const std::optional<KidWallet>& wallet() const { return parts_.wallet->wallet(); }
    // None while loading or failed.
    ContentBundlePtr bundle() const;
    bool contentFailed() const;
    ContentPlatform platform() const { return parts_.platform; }
    QDateTime now() const { return parts_.clock(); }
    KidTradeBlock tradeBlock() const;
    // Yes, no, or none while undecided.
    std::optional<bool> parentalInForce() const;

    // Today's missions, settled with the economy first; none while loading
    // or after a failure (then missionsFailed).
    const std::optional<QList<MissionProgress>>& missions() const { return missions_; }
    bool missionsFailed() const { return missionsFailed_; }
    // One per badge of the content; none while the content or the ledger has
    // no value.
    std::optional<QList<BadgeProgress>> badges() const;
    // Reads the learning content again after it failed.
    void retryContent();

    QCoro::Task<KidTradeOutcome> trade();
    QCoro::Task<KidEarnOutcome> completeLesson(int correct, Lesson lesson);
    QCoro::Task<KidEarnOutcome> completeGame(int correct, Game game, int rounds);

signals:
    void changed();

private:
    void refreshMissions();
    QCoro::Task<void> computeMissions(int generation);

    Parts parts_;
    std::optional<QList<MissionProgress>> missions_;
    bool missionsFailed_ = false;
    int missionsGeneration_ = 0;
};

}  // namespace murvello
