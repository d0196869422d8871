#pragma once

#include <QString>

#include <QCoro/QCoroTask>

#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>

#include "core/rule_set/rule_set_document.h"
#include "core/state/provider.h"
#include "core/state/stream.h"

namespace murvello {

// The key that selects one edited rule set: this device's own editable set
// (personal: no id, no platform) or a set written for a device (authored: the
// set's id and the platform of the device it is written for).
struct RuleSetTarget {
    std::optional<QString> ruleSetId;
    std::optional<RulePlatform> devicePlatform;

    static RuleSetTarget personal() { return {}; }
    static RuleSetTarget authored(const QString& ruleSetId, RulePlatform devicePlatform) {
        return {ruleSetId, devicePlatform};
    }
    bool isPersonal() const { return !ruleSetId.has_value(); }

    // "RuleSetTarget.personal" or
    // "RuleSetTarget.authored(<id>, devicePlatform: RulePlatform.<name>)".
    QString toString() const;

    friend bool operator==(const RuleSetTarget&, const RuleSetTarget&) = default;
};

std::size_t qHash(const RuleSetTarget& target, std::size_t seed = 0) noexcept;

// A child device's rule set that is neither on this device nor obtainable from
// the backend.
class GuardianRuleSetUnavailable : public std::runtime_error {
public:
    explicit GuardianRuleSetUnavailable(QString ruleSetId);
    const QString& ruleSetId() const { return ruleSetId_; }
    // "GuardianRuleSetUnavailable(<id>)".
    QString toString() const;

private:
    QString ruleSetId_;
};

// One rule set in storage.
class RuleSetRepository {
public:
    virtual ~RuleSetRepository() = default;

    // The stored document. This device's own set is created and stored on the
    // first load; an authored set that is not on this device fails with a
    // StateError.
    virtual QCoro::Task<RuleSetDocument> load() = 0;
    // The stored document now and again whenever it changes; moments without a
    // decodable stored document are skipped.
    virtual Stream<RuleSetDocument> watch() = 0;
    // Stores the document. A set applied on this device is applied at once;
    // when the enforcement side refuses it, the previous document is put back
    // and the refusal is rethrown unchanged (the editor restores its state from
    // it). The change is then queued for the backend.
    virtual QCoro::Task<void> save(RuleSetDocument document) = 0;
};

class RuleSetRepositories {
public:
    virtual ~RuleSetRepositories() = default;

    // The personal target always gives the one repository of this device's own
    // set; an authored target gives one repository per rule set id, created at
    // the first request. The platform takes no part in the choice.
    virtual std::shared_ptr<RuleSetRepository> forTarget(const RuleSetTarget& target) = 0;
};

// Overridden by the start-up composition.
extern const state::Provider<std::shared_ptr<RuleSetRepositories>> ruleSetRepositoriesProvider;
// forTarget of the target on the instance above.
extern const state::Family<RuleSetTarget, std::shared_ptr<RuleSetRepository>> ruleSetRepositoryProvider;

}  // namespace murvello

template <>
struct std::hash<murvello::RuleSetTarget> {
    std::size_t operator()(const murvello::RuleSetTarget& target) const noexcept {
        return murvello::qHash(target);
    }
};
