/*
 * Derives what the blocking screens show from raw data, and holds the results that arrive over
 * time. Free functions turn a blocked summary into rules keyed by identifier, pattern or category,
 * and turn catalog and installed blocklists into the categories on offer. The holders wrap
 * asynchronous sources and emit changed when something arrives; CategoryOptionsHolder combines the
 * summary, the catalog and, for the personal set, the installed lists through those functions. The
 * providers at the end create the holders and pass each one its sources.
 */
#include "features/blocking/blocking_holders.h"

#include <QDebug>
#include <QHash>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>
#include <array>

#include "core/rule_engine/schedule_evaluation.h"
#include "core/repositories/rule_set_controller.h"
#include "util/detached.h"

namespace murvello {

namespace {

// Keyed rules in first-seen order; an index keeps large sets linear.
class KeyedBuilder {
public:
    // A repeated key replaces the rule but keeps its first place: putting a, b and then a again
    // gives the second a followed by b.
    void put(const QString& key, const Rule& rule) {
        const auto found = index_.constFind(key);
        if (found != index_.constEnd()) {
            rules_[*found].second = rule;
            return;
        }
        // The size before the append is the position the new rule is about to take, so this line
        // must come before emplace_back.
        index_.insert(key, rules_.size());
        rules_.emplace_back(key, rule);
    }
    // Moves the rules out while the index still holds their old positions, so this is the last
    // call on a builder.
    KeyedRules take() { return std::move(rules_); }

private:
    KeyedRules rules_;
    QHash<QString, std::size_t> index_;
};

bool lowerLabelBefore(const InstalledApp& a, const InstalledApp& b) { return a.label.toLower() < b.label.toLower(); }

// The order in which these categories are offered, whatever order the catalog has.
constexpr std::array<const char*, 6> kKnownCategories{"adult", "gambling", "social", "video", "games", "news"};

}  // namespace

// Of several rules for one identifier the last one is kept, so a single entry can stand for more
// than one rule. The summary's apps must all hold an AppTarget, otherwise std::get throws.
KeyedRules blockedAppRules(const BlockedSummary& summary, RulePlatform authoring) {
    KeyedBuilder rules;
    for (const Rule& rule : summary.apps) {
        const auto& app = std::get<AppTarget>(rule.target);
        if (app.platform == authoring) rules.put(app.identifier, rule);
    }
    return rules.take();
}

// Rules are not merged by identifier here: each one stays an entry of its own.
std::vector<Rule> foreignAppRules(const BlockedSummary& summary, RulePlatform authoring) {
    std::vector<Rule> rules;
    for (const Rule& rule : summary.apps) {
        if (std::get<AppTarget>(rule.target).platform != authoring) rules.push_back(rule);
    }
    return rules;
}

KeyedRules blockedDomainRules(const BlockedSummary& summary) {
    KeyedBuilder rules;
    for (const Rule& rule : summary.domains) rules.put(std::get<DomainTarget>(rule.target).pattern, rule);
    return rules.take();
}

KeyedRules blockedCategoryRules(const BlockedSummary& summary) {
    KeyedBuilder rules;
    for (const Rule& rule : summary.categories) rules.put(std::get<CategoryTarget>(rule.target).category, rule);
    return rules.take();
}

// Compares keys exactly, including case. The pointer refers into the given list and is valid only
// as long as that list is left unchanged; null means no rule.
const Rule* ruleFor(const KeyedRules& rules, const QString& key) {
    for (const auto& entry : rules) {
        if (entry.first == key) return &entry.second;
    }
    return nullptr;
}

// Goes through JSON text, as the rule's JSON type and Qt's are different libraries. Text that Qt
// cannot parse to an object would give an empty map.
QVariantMap ruleVariant(const Rule& rule) {
    return QJsonDocument::fromJson(QByteArray::fromStdString(rule.toJson().dump())).object().toVariantMap();
}

// A platform named by the target wins; the current one applies only to targets without one.
RulePlatform effectiveAuthoringPlatform(const RuleSetTarget& target, RulePlatform current) {
    return target.devicePlatform.value_or(current);
}

// Quotas for other platforms are passed over even when the identifier matches. The first match is
// returned as a copy, so it does not depend on the document afterwards.
std::optional<Quota> appQuotaOf(const RuleSetDocument& document, const QString& identifier) {
    for (const Quota& quota : document.quotas) {
        const auto* app = std::get_if<AppTarget>(&quota.target);
        if (app && app->platform == RulePlatform::android && app->identifier == identifier) return quota;
    }
    return std::nullopt;
}

std::vector<InstalledApp> sortedInstalledApps(std::vector<InstalledApp> apps) {
    std::stable_sort(apps.begin(), apps.end(), lowerLabelBefore);
    return apps;
}

// A blank query returns the full list. Otherwise the trimmed, lower-cased query may occur anywhere
// in the label or the identifier, and the matches keep their incoming order.
std::vector<InstalledApp> filterInstalledApps(const std::vector<InstalledApp>& apps, const QString& query) {
    const QString needle = query.trimmed().toLower();
    if (needle.isEmpty()) return apps;
    std::vector<InstalledApp> found;
    for (const InstalledApp& app : apps) {
        if (app.label.toLower().contains(needle) || app.identifier.toLower().contains(needle)) found.push_back(app);
    }
    return found;
}

CategoryOffer offerFromCatalog(const std::vector<BlocklistArtifact>& artifacts) {
    CategoryOffer offer;
    for (const BlocklistArtifact& artifact : artifacts) {
        // A name that occurs twice keeps its first place and takes the later count.
        auto it = std::find_if(offer.counts.begin(), offer.counts.end(),
                               [&](const auto& entry) { return entry.first == artifact.name; });
        if (it == offer.counts.end()) {
            offer.counts.emplace_back(artifact.name, artifact.entryCount);
        } else {
            it->second = artifact.entryCount;
        }
        offer.withList.insert(artifact.name);
    }
    return offer;
}

CategoryOffer offerOfThisDevice(const std::vector<BlocklistArtifact>& artifacts,
                                const std::vector<LocalBlocklist>& installed) {
    CategoryOffer offer = offerFromCatalog(artifacts);
    // The catalog contributes names and counts here, but only an installed list counts as present.
    // With games 100 and news 50 in the catalog and games installed with 90 entries, the counts
    // are games 90 and news 50, and withList holds games alone.
    offer.withList.clear();
    for (const LocalBlocklist& row : installed) {
        auto it = std::find_if(offer.counts.begin(), offer.counts.end(),
                               [&](const auto& entry) { return entry.first == row.category; });
        if (it == offer.counts.end()) {
            offer.counts.emplace_back(row.category, row.entryCount);
        } else {
            it->second = row.entryCount;
        }
        offer.withList.insert(row.category);
    }
    return offer;
}

// Known categories are offered when the catalog or a rule names them; others only when already
// blocked, so that such a rule can still be seen. With counts for social, zeta and omega and with
// omega and adult blocked, the result is adult without a count, then social, then omega; zeta is
// left out.
std::vector<CategoryOption> categoryOptions(const CategoryOffer& offer, const QStringList& blocked) {
    QStringList candidates;
    for (const auto& entry : offer.counts) candidates.append(entry.first);
    for (const QString& category : blocked) {
        if (!candidates.contains(category)) candidates.append(category);
    }
    const auto optionOf = [&offer](const QString& category) {
        CategoryOption option{category, std::nullopt, offer.withList.contains(category)};
        for (const auto& entry : offer.counts) {
            if (entry.first == category) option.entryCount = entry.second;
        }
        return option;
    };
    std::vector<CategoryOption> options;
    for (const char* known : kKnownCategories) {
        const QString id = QString::fromLatin1(known);
        // Removing the known name as it is tested keeps the loop over the remaining candidates
        // from offering it a second time.
        if (candidates.removeAll(id) > 0) options.push_back(optionOf(id));
    }
    std::sort(candidates.begin(), candidates.end());
    for (const QString& other : candidates) {
        if (blocked.contains(other)) options.push_back(optionOf(other));
    }
    return options;
}

void AppSearchQuery::setText(const QString& text) {
    if (text == text_) return;
    text_ = text;
    emit changed();
}

InstalledAppsHolder::InstalledAppsHolder(std::shared_ptr<EnforcementAdapter> adapter)
    : AsyncHolder(std::move(adapter), [](EnforcementAdapter& from) -> QCoro::Task<std::vector<InstalledApp>> {
          auto listing = from.listInstalledApps();
          std::vector<InstalledApp> apps = co_await std::move(listing);
          co_return sortedInstalledApps(std::move(apps));
      }) {
    invalidate();
}

void InstalledAppsHolder::invalidate() { refresh(); }

BlockingAppsHolder::BlockingAppsHolder(std::shared_ptr<InstalledAppsHolder> installed, QObject* parent)
    : QObject(parent), installed_(std::move(installed)) {
    connect(installed_.get(), &AsyncHolderBase::changed, this, &BlockingAppsHolder::changed);
}

bool BlockingAppsHolder::isLoading() const { return installed_->isLoading(); }

std::exception_ptr BlockingAppsHolder::error() const { return installed_->error(); }

// Computed anew on each call from the installed list; nullopt until that list has a value.
std::optional<BlockingApps> BlockingAppsHolder::value() const {
    if (!installed_->value()) return std::nullopt;
    return blockingAppsOf(*installed_->value(), std::nullopt);
}

BlocklistCatalogHolder::BlocklistCatalogHolder(std::shared_ptr<BlocklistService> service,
                                               Stream<std::optional<BlocklistSyncReport>> reports, QObject* parent)
    : QObject(parent), service_(std::move(service)) {
    reports_ = reports.listen([this](const std::optional<BlocklistSyncReport>& report) {
        // A report without a catalog error is taken as a sign that a new attempt can succeed, and
        // it triggers a reload only if the last load failed.
        if (report && !report->catalogError && error_) invalidate();
    });
    invalidate();
}

void BlocklistCatalogHolder::invalidate() {
    // Each load carries its own generation number, so a newer call makes the results of those
    // still running obsolete.
    detached(load(QPointer<BlocklistCatalogHolder>(this), service_, ++generation_), "blocklist catalog");
}

// Works on its parameters alone: the shared pointer keeps the service alive during the wait, and
// self shows whether the holder still exists.
QCoro::Task<void> BlocklistCatalogHolder::load(QPointer<BlocklistCatalogHolder> self,
                                               std::shared_ptr<BlocklistService> service, int generation) {
    std::optional<std::vector<BlocklistArtifact>> artifacts;
    std::exception_ptr error;
    try {
        auto reading = service->catalog();
        artifacts.emplace(co_await std::move(reading));
    } catch (...) {
        error = std::current_exception();
    }
    // If load 1 finishes after load 2 has been started, its number no longer matches and its
    // result is dropped, so an old catalog cannot overwrite a newer one.
    if (!self || self->generation_ != generation) co_return;
    if (error) {
        // Artifacts from an earlier load are left in place, so a failed reload does not take the
        // list away from readers.
        self->error_ = error;
    } else {
        self->artifacts_ = std::move(artifacts);
        self->error_ = nullptr;
    }
    emit self->changed();
}

// ownSet_ is read from the member because the parameter has been moved from by then. Members are
// initialised in declaration order, so target_ has to be declared before ownSet_.
CategoryOptionsHolder::CategoryOptionsHolder(RuleSetTarget target, std::shared_ptr<BlockedSummaryHolder> summary,
                                             std::shared_ptr<BlocklistCatalogHolder> catalog,
                                             std::optional<WatchedQuery<std::vector<LocalBlocklist>>> installed,
                                             QObject* parent)
    : QObject(parent),
      target_(std::move(target)),
      summary_(std::move(summary)),
      catalog_(std::move(catalog)),
      ownSet_(target_.isPersonal()) {
    connect(summary_.get(), &BlockedSummaryHolder::summaryChanged, this, &CategoryOptionsHolder::recompute);
    connect(catalog_.get(), &BlocklistCatalogHolder::changed, this, &CategoryOptionsHolder::recompute);
    if (ownSet_ && installed) {
        installedSubscription_ = installed->listen(
            this,
            [this](const std::vector<LocalBlocklist>& rows) {
                installedRows_ = rows;
                // Rows that arrive after a failure replace it, so the error does not outlast the
                // recovery.
                installedError_ = nullptr;
                recompute();
            },
            [this](std::exception_ptr error) {
                installedError_ = error;
                recompute();
            });
    }
    recompute();
}

bool CategoryOptionsHolder::isLoading() const { return !hasValue_ && !error(); }

// An error shows only while there is no data to fall back on. For the personal set the installed
// lists decide, and a catalog failure is not reported, since recompute() manages without the
// catalog.
std::exception_ptr CategoryOptionsHolder::error() const {
    if (ownSet_) return installedRows_ ? nullptr : installedError_;
    return catalog_->artifacts() ? nullptr : catalog_->error();
}

void CategoryOptionsHolder::recompute() {
    QStringList blocked;
    for (const auto& entry : blockedCategoryRules(summary_->summary())) blocked.append(entry.first);
    std::optional<CategoryOffer> offer;
    if (ownSet_) {
        if (installedRows_) {
            // A catalog that has not loaded counts as empty, so the personal set can offer its
            // installed lists without waiting for it.
            offer = offerOfThisDevice(catalog_->artifacts().value_or(std::vector<BlocklistArtifact>{}),
                                      *installedRows_);
        }
    } else if (catalog_->artifacts()) {
        offer = offerFromCatalog(*catalog_->artifacts());
    }
    // Without an offer the earlier options stay. The signal below is emitted all the same, because
    // the loading or error state may have changed.
    if (offer) {
        options_ = categoryOptions(*offer, blocked);
        hasValue_ = true;
    }
    emit changed();
}

const state::Provider<std::shared_ptr<AppSearchQuery>> appSearchQueryProvider{
    QStringLiteral("appSearchQueryProvider"), [](state::Scope&) { return std::make_shared<AppSearchQuery>(); }};

const state::Provider<std::shared_ptr<InstalledAppsHolder>> installedAppsProvider{
    QStringLiteral("installedAppsProvider"),
    [](state::Scope& scope) { return std::make_shared<InstalledAppsHolder>(scope.read(enforcementAdapterProvider)); }};

const state::Provider<std::shared_ptr<BlocklistCatalogHolder>> blocklistCatalogProvider{
    QStringLiteral("blocklistCatalogProvider"), [](state::Scope& scope) {
        return std::make_shared<BlocklistCatalogHolder>(scope.read(blocklistServiceProvider),
                                                        scope.read(blocklistLastReportProvider));
    }};

const state::Family<RuleSetTarget, std::shared_ptr<CategoryOptionsHolder>> categoryOptionsProvider{
    QStringLiteral("categoryOptionsProvider"), [](state::Scope& scope, const RuleSetTarget& target) {
        std::optional<WatchedQuery<std::vector<LocalBlocklist>>> installed;
        // The query is read for the personal target only; for other targets the holder gets
        // nullopt and relies on the catalog.
        if (target.isPersonal()) installed = scope.read(installedBlocklistsProvider);
        return std::make_shared<CategoryOptionsHolder>(target, scope.read(blockedSummaryProvider, target),
                                                       scope.read(blocklistCatalogProvider), std::move(installed));
    }};

}  // namespace murvello
