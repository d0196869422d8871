#pragma once

// The state holders the blocking editor's panes read: rule lookups by target
// kind, this computer's installed apps with the search filter, the block-list
// catalog and the categories offered for a rule set. Families are keyed by
// RuleSetTarget; once read, an instance lives as long as the scope.

#include <QObject>
#include <QSet>
#include <QString>
#include <QVariantMap>

#include <exception>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "core/blocklists/blocklist_manifest.h"
#include "core/blocklists/blocklist_service.h"
#include "core/contracts/rule_set_repository.h"
#include "core/repositories/rule_set_controller.h"
#include "core/rule_set/rule_set_document.h"
#include "core/state/provider.h"
#include "core/state/stream.h"
#include "core/store/installed_blocklists.h"
#include "core/contracts/enforcement_models.h"
#include "features/blocking/blocking_subject.h"
#include "features/blocking/category_option.h"
#include "core/holders/enforcement_holders.h"

namespace murvello {

// Rules by key in the order each key first appeared; a later rule with the
// same key replaces the earlier one.
using KeyedRules = std::vector<std::pair<QString, Rule>>;

KeyedRules blockedAppRules(const BlockedSummary& summary, RulePlatform authoring);
std::vector<Rule> foreignAppRules(const BlockedSummary& summary, RulePlatform authoring);
KeyedRules blockedDomainRules(const BlockedSummary& summary);
KeyedRules blockedCategoryRules(const BlockedSummary& summary);
const Rule* ruleFor(const KeyedRules& rules, const QString& key);
// A rule as QML reads it: its JSON form as a map.
QVariantMap ruleVariant(const Rule& rule);

RulePlatform effectiveAuthoringPlatform(const RuleSetTarget& target, RulePlatform current);
// The first Android quota of the document for exactly that identifier.
std::optional<Quota> appQuotaOf(const RuleSetDocument& document, const QString& identifier);

// Sorted by lower-cased label.
std::vector<InstalledApp> sortedInstalledApps(std::vector<InstalledApp> apps);
// Apps whose lower-cased label or identifier holds the trimmed, lower-cased query.
std::vector<InstalledApp> filterInstalledApps(const std::vector<InstalledApp>& apps, const QString& query);

struct CategoryOffer {
    // Category -> entry count, in the order first met.
    std::vector<std::pair<QString, qint64>> counts;
    QSet<QString> withList;
};

CategoryOffer offerFromCatalog(const std::vector<BlocklistArtifact>& artifacts);
// This device: the catalog's counts (when it has a value) overwritten by the
// installed lists', which alone decide which lists are here.
CategoryOffer offerOfThisDevice(const std::vector<BlocklistArtifact>& artifacts,
                                const std::vector<LocalBlocklist>& installed);
// The six known categories in their fixed order when offered or blocked, then
// any other blocked category in code order.
std::vector<CategoryOption> categoryOptions(const CategoryOffer& offer, const QStringList& blocked);

// The search text of the apps tab, one for the whole app.
class AppSearchQuery : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString text READ text WRITE setText NOTIFY changed)

public:
    using QObject::QObject;
    QString text() const { return text_; }
    void setText(const QString& text);

signals:
    void changed();

private:
    QString text_;
};

// This computer's installed apps, read once and kept until invalidated.
class InstalledAppsHolder : public AsyncHolder<std::vector<InstalledApp>> {
    Q_OBJECT

public:
    explicit InstalledAppsHolder(std::shared_ptr<EnforcementAdapter> adapter);
    // Reads the list again; a list shown meanwhile stays.
    void invalidate();
};

// What a subject offers as app rows: this computer's installed apps. A
// subject whose apps come from elsewhere derives and answers from its source.
class BlockingAppsHolder : public QObject {
    Q_OBJECT

public:
    BlockingAppsHolder(std::shared_ptr<InstalledAppsHolder> installed, QObject* parent = nullptr);
    virtual bool isLoading() const;
    virtual std::exception_ptr error() const;
    virtual std::optional<BlockingApps> value() const;

signals:
    void changed();

protected:
    explicit BlockingAppsHolder(QObject* parent) : QObject(parent) {}

private:
    std::shared_ptr<InstalledAppsHolder> installed_;
};

// The catalog's artifacts. A failed download is retried once a later pass of
// the block-list service reports a clean catalog.
class BlocklistCatalogHolder : public QObject {
    Q_OBJECT

public:
    BlocklistCatalogHolder(std::shared_ptr<BlocklistService> service,
                           Stream<std::optional<BlocklistSyncReport>> reports, QObject* parent = nullptr);
    bool isLoading() const { return !artifacts_ && !error_; }
    std::exception_ptr error() const { return error_; }
    const std::optional<std::vector<BlocklistArtifact>>& artifacts() const { return artifacts_; }
    void invalidate();

signals:
    void changed();

private:
    static QCoro::Task<void> load(QPointer<BlocklistCatalogHolder> self, std::shared_ptr<BlocklistService> service,
                                  int generation);

    std::shared_ptr<BlocklistService> service_;
    Subscription reports_;
    std::optional<std::vector<BlocklistArtifact>> artifacts_;
    std::exception_ptr error_;
    int generation_ = 0;
};

// The category rows of one rule set.
class CategoryOptionsHolder : public QObject {
    Q_OBJECT

public:
    CategoryOptionsHolder(RuleSetTarget target, std::shared_ptr<BlockedSummaryHolder> summary,
                          std::shared_ptr<BlocklistCatalogHolder> catalog,
                          std::optional<WatchedQuery<std::vector<LocalBlocklist>>> installed,
                          QObject* parent = nullptr);
    bool isLoading() const;
    std::exception_ptr error() const;
    const std::vector<CategoryOption>& options() const { return options_; }
    bool hasValue() const { return hasValue_; }

signals:
    void changed();

private:
    void recompute();

    RuleSetTarget target_;
    std::shared_ptr<BlockedSummaryHolder> summary_;
    std::shared_ptr<BlocklistCatalogHolder> catalog_;
    Subscription installedSubscription_;
    std::optional<std::vector<LocalBlocklist>> installedRows_;
    std::exception_ptr installedError_;
    bool ownSet_;
    bool hasValue_ = false;
    std::vector<CategoryOption> options_;
};

extern const state::Provider<std::shared_ptr<AppSearchQuery>> appSearchQueryProvider;
extern const state::Provider<std::shared_ptr<InstalledAppsHolder>> installedAppsProvider;
extern const state::Provider<std::shared_ptr<BlocklistCatalogHolder>> blocklistCatalogProvider;
extern const state::Family<RuleSetTarget, std::shared_ptr<CategoryOptionsHolder>> categoryOptionsProvider;

}  // namespace murvello
