#pragma once

// This device's own rule set, loaded before anything is written to it: its
// controller ignores edits while it holds no document, so a caller that did
// not wait would report a save that never happened.

#include <QCoro/QCoroTask>

#include <memory>
#include <stdexcept>

#include "core/repositories/rule_set_controller.h"

namespace murvello {

class OwnRuleSetUnavailable : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Waits while the controller loads; throws the load's own failure, or
// OwnRuleSetUnavailable when it ends without a document.
QCoro::Task<void> waitForOwnRuleSet(std::shared_ptr<RuleSetController> controller);

}  // namespace murvello
