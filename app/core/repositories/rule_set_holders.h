#pragma once

#include <QObject>
#include <QString>

#include "core/state/provider.h"

namespace murvello {

// What QML sees of the rule set holders: the composition registers one of these
// with the engine (a context property or a singleton instance), and screens ask
// it for the controller or summary of a set. An empty id names this device's own
// set; otherwise the platform is the name of the device's RulePlatform. The
// scope keeps ownership of what is returned.
class RuleSetHolders : public QObject {
    Q_OBJECT

public:
    explicit RuleSetHolders(state::Scope& scope, QObject* parent = nullptr);

    // RuleSetController*; null when the platform name is not one of ours.
    Q_INVOKABLE QObject* controller(const QString& ruleSetId = {}, const QString& platform = {});
    // BlockedSummaryHolder*; null when the platform name is not one of ours.
    Q_INVOKABLE QObject* blockedSummary(const QString& ruleSetId = {}, const QString& platform = {});

private:
    state::Scope& scope_;
};

}  // namespace murvello
