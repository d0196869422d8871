/*
 * Suspends until a rule set controller has stopped loading, then returns if it holds a document,
 * even when an error is also set, and otherwise throws.
 */
#include "features/pin/own_rule_set.h"

#include <QPointer>

namespace murvello {

QCoro::Task<void> waitForOwnRuleSet(std::shared_ptr<RuleSetController> controller) {
    if (!controller) throw OwnRuleSetUnavailable("As regras deste aparelho não estão disponíveis.");
    while (controller->isLoading()) co_await controller->nextStateChange();
    if (controller->hasDocument()) co_return;
    if (controller->error()) std::rethrow_exception(controller->error());
    throw OwnRuleSetUnavailable("As regras deste aparelho não foram carregadas.");
}

}  // namespace murvello
