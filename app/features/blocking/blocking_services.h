#pragma once

// What the blocking screens reach of the composed app: the holders their view
// models read and the personal subject. The app context's `blocking`; the
// screens' view models take it through their `services` property.

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <functional>
#include <memory>
#include <optional>

#include "core/contracts/rule_set_repository.h"
#include "core/state/stream.h"
#include "features/blocking/blocking_subject.h"

namespace murvello {

class AppSearchQuery;
class BlockedSummaryHolder;
class BlocklistCatalogHolder;
class BlocklistService;
class CapabilitiesController;
class CategoryOptionsHolder;
class EnforcementStateController;
class InstalledAppsHolder;
class RuleSetController;
struct AppsToday;
struct BlocklistSyncReport;

namespace guardian {
template <class T>
class AsyncValue;
}

class BlockingServices : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("set by the composition")
    Q_PROPERTY(murvello::BlockingSubjectRef* personalSubject READ personalSubject CONSTANT)
    // The window's snack bar: a message outlives the page that sent it.
    Q_PROPERTY(murvello::SnackMessenger* messenger READ messenger CONSTANT)

public:
    // Every holder is made on a screen's first ask, not with the services:
    // the app builds these at start, long before any blocking screen opens.
    struct Parts {
        std::function<std::shared_ptr<RuleSetController>(const RuleSetTarget&)> ruleSet;
        std::function<std::shared_ptr<BlockedSummaryHolder>(const RuleSetTarget&)> blockedSummary;
        std::function<std::shared_ptr<CategoryOptionsHolder>(const RuleSetTarget&)> categoryOptions;
        std::function<std::shared_ptr<BlocklistCatalogHolder>()> blocklistCatalog;
        std::function<bool()> blocklistCatalogConfigured;
        std::function<std::shared_ptr<BlocklistService>()> blocklistService;
        std::function<Stream<std::optional<BlocklistSyncReport>>()> blocklistReports;
        std::function<std::shared_ptr<CapabilitiesController>()> capabilities;
        std::function<std::shared_ptr<EnforcementStateController>()> enforcementState;
        std::function<std::shared_ptr<InstalledAppsHolder>()> installedApps;
        std::function<std::shared_ptr<AppSearchQuery>()> appSearchQuery;
        // The apps a child's device reported, with today's usage, by device id.
        std::function<std::shared_ptr<guardian::AsyncValue<AppsToday>>(const QString&)> childAppsToday;
        std::function<RulePlatform()> currentPlatform;
        std::function<QString()> localTimezone;
    };

    explicit BlockingServices(Parts parts, QObject* parent = nullptr);

    std::shared_ptr<RuleSetController> ruleSet(const RuleSetTarget& target) const;
    std::shared_ptr<BlockedSummaryHolder> blockedSummary(const RuleSetTarget& target) const;
    std::shared_ptr<CategoryOptionsHolder> categoryOptions(const RuleSetTarget& target) const;
    std::shared_ptr<BlocklistCatalogHolder> blocklistCatalog() const;
    bool blocklistCatalogConfigured() const;
    std::shared_ptr<BlocklistService> blocklistService() const;
    Stream<std::optional<BlocklistSyncReport>> blocklistReports() const;
    std::shared_ptr<CapabilitiesController> capabilities() const;
    std::shared_ptr<EnforcementStateController> enforcementState() const;
    std::shared_ptr<InstalledAppsHolder> installedApps() const;
    std::shared_ptr<AppSearchQuery> appSearchQuery() const;
    std::shared_ptr<guardian::AsyncValue<AppsToday>> childAppsToday(const QString& deviceId) const;
    RulePlatform currentPlatform() const;
    QString localTimezone() const;

    BlockingSubjectRef* personalSubject() const { return personal_; }
    SnackMessenger* messenger() const { return messenger_; }

private:
    Parts parts_;
    BlockingSubjectRef* personal_;
    SnackMessenger* messenger_;
};

}  // namespace murvello
