/*
 * Lets C++ coroutines open a page in QML and wait until it closes. showShield and push take a
 * fresh number, store a completer under it in pending_, emit a signal and suspend; pageClosed or
 * pageFailed with the same number takes the completer out and settles it. Destroying the navigator
 * fails the waits that are left.
 */
#include "navigation/root_navigator.h"

#include <QJsonDocument>

#include <stdexcept>

namespace murvello {

namespace root_navigator {

class PageFailed : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

}  // namespace root_navigator

QmlRootNavigator::QmlRootNavigator(QObject* parent) : QObject(parent) {}

QmlRootNavigator::~QmlRootNavigator() {
    // Whoever waits on a page hears that it went with the screen.
    auto pending = std::exchange(pending_, {});
    // pending_ was emptied beforehand, so code woken by a failure cannot change the map this loop
    // walks.
    for (auto& completer : pending) {
        completer->fail(std::make_exception_ptr(root_navigator::PageFailed("a tela foi fechada")));
    }
}

void QmlRootNavigator::setReady(bool ready) {
    // An unchanged value emits nothing, so bindings on ready are not evaluated again without need.
    if (ready_ == ready) return;
    ready_ = ready;
    emit readyChanged();
}

QVariantMap QmlRootNavigator::shieldArguments(const std::optional<Rule>& rule, const RuleTarget& target) {
    QVariantMap shield;
    // The JSON is printed to text and parsed again by Qt, because QML needs it as a QVariantMap.
    const std::string json = ruleTargetToJson(target).dump();
    shield.insert(QStringLiteral("target"),
                  QJsonDocument::fromJson(QByteArray::fromStdString(json)).toVariant().toMap());
    std::visit(
        [&shield](const auto& value) {
            using T = std::decay_t<decltype(value)>;
            if constexpr (std::is_same_v<T, AppTarget>) {
                shield.insert(QStringLiteral("targetType"), QStringLiteral("app"));
                // An app without a label is shown by its identifier.
                shield.insert(QStringLiteral("display"), value.label.value_or(value.identifier));
            } else if constexpr (std::is_same_v<T, DomainTarget>) {
                shield.insert(QStringLiteral("targetType"), QStringLiteral("domain"));
                shield.insert(QStringLiteral("display"), value.pattern);
            } else {
                shield.insert(QStringLiteral("targetType"), QStringLiteral("category"));
                shield.insert(QStringLiteral("display"), value.category);
            }
        },
        target);
    if (rule) {
        shield.insert(QStringLiteral("ruleId"), rule->id);
        shield.insert(QStringLiteral("rule"),
                      QJsonDocument::fromJson(QByteArray::fromStdString(rule->toJson().dump())).toVariant().toMap());
    }
    return shield;
}

QCoro::Task<void> QmlRootNavigator::showShield(std::optional<Rule> rule, RuleTarget target) {
    // Numbers start at 1 and grow with each page, shields and pushes alike, so a late report for
    // an old page cannot hit a newer one.
    const int page = ++next_;
    // Kept here: QML may close or fail the page before the signal returns.
    auto closed = platform::Completer<void>::create();
    pending_.insert(page, closed);
    emit shieldRequested(page, shieldArguments(rule, target));
    co_await *closed;
}

QCoro::Task<void> QmlRootNavigator::push(QString location) {
    const int page = ++next_;
    auto closed = platform::Completer<void>::create();
    pending_.insert(page, closed);
    emit pushRequested(page, location);
    // The local shared_ptr keeps the completer alive after pageClosed has taken it out of the map.
    co_await *closed;
}

void QmlRootNavigator::pageClosed(int page) {
    // take() gives null for an unknown or already settled number, so a second report for the same
    // page does nothing.
    auto completer = pending_.take(page);
    if (completer) completer->complete();
}

void QmlRootNavigator::pageFailed(int page, const QString& error) {
    auto completer = pending_.take(page);
    if (completer) completer->fail(std::make_exception_ptr(root_navigator::PageFailed(error.toStdString())));
}

}  // namespace murvello
