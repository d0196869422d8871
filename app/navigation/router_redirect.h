#pragma once

#include <QString>
#include <QVariant>

#include <functional>
#include <optional>

#include "core/contracts/settings_store.h"
#include "core/rule_set/rule_set_enums.h"
#include "navigation/route_table.h"

namespace murvello {

enum class SelfGuardianStatus { unknown, activeGuardian, other };

// The six inputs of the redirect, read afresh at each decision.
struct RedirectInputs {
    bool onboardingCompleted = false;
    DeviceRole deviceRole = DeviceRole::own;
    std::optional<RuleSetMode> appliedMode;  // none while no document is applied
    bool kidProfile = false;                 // the kid link carries a profile only while paired
    bool kidSetupDone = false;
    SelfGuardianStatus selfGuardian = SelfGuardianStatus::unknown;
    bool signedIn = false;
};

// The app state the router reads; the application and the tests each provide one.
class RedirectInputsSource {
public:
    virtual ~RedirectInputsSource() = default;
    virtual RedirectInputs current() const = 0;
};

DeviceRole cascaDe(const RedirectInputs& in, const QString& path);
bool pertence(const RedirectInputs& in, DeviceRole role, const QString& path);
QString raizDe(const RedirectInputs& in, DeviceRole role);
bool exigeConta(const RedirectInputs& in, DeviceRole role);

// Where to go instead of the requested location, or none to stay. Only the
// location's path is looked at.
std::optional<QString> redirect(const RedirectInputs& in, const QString& location);

// The shell a role lands in.
Shell shellOf(DeviceRole role);

inline constexpr int kRedirectLimit = 5;

// The outcome of one navigation: a matched route, or the error page with the
// requested location.
struct Resolution {
    QString location;                 // where the navigation ended
    std::optional<RouteMatch> match;  // none: the error page
    bool redirectLimitExceeded = false;

    bool isError() const { return !match.has_value(); }
};

// Runs the redirect before any page is built, following redirects up to the
// limit; also re-runs on the current location when the app state changes.
class Router {
public:
    explicit Router(const RedirectInputsSource& inputs) : inputs_(inputs) {}

    const Resolution& go(const QString& location, const QVariant& extra = {});
    const Resolution& refresh();
    const Resolution& current() const { return current_; }
    int refreshCount() const { return refreshCount_; }

private:
    const RedirectInputsSource& inputs_;
    Resolution current_{QStringLiteral("/"), std::nullopt, false};
    QVariant extra_;
    int refreshCount_ = 0;
};

using RedirectFn = std::function<std::optional<QString>(const QString& location)>;

// Follows redirects from the requested location; a navigation that would need
// more than the limit ends on the error page with the requested location.
Resolution resolveWith(const RedirectFn& redirectOf, const QString& location, const QVariant& extra = {});
Resolution resolveLocation(const RedirectInputs& in, const QString& location, const QVariant& extra = {});

}  // namespace murvello
