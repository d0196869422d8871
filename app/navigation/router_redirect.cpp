/*
 * Decides which page a requested location really leads to. redirect() works out the effective role
 * with cascaDe(), checks the path with pertence() and otherwise names the role's root from
 * raizDe(). resolveWith() repeats that step until there is no further redirect, then matches the
 * route. Router keeps the last outcome and its extra, so refresh() can run the same decision again
 * on new inputs.
 */
#include "navigation/router_redirect.h"

namespace murvello {

namespace {

bool isAccountPage(const QString& path) {
    return path == QLatin1String("/auth/sign-in") || path == QLatin1String("/auth/sign-up") ||
           path == QLatin1String("/auth/reset-password");
}

bool kidReady(const RedirectInputs& in) { return in.kidProfile && in.kidSetupDone; }

}  // namespace

bool pertence(const RedirectInputs& in, DeviceRole role, const QString& path) {
    const bool underResp = path.startsWith(QLatin1String("/resp"));
    const bool underKid = path.startsWith(QLatin1String("/crianca"));
    switch (role) {
    case DeviceRole::own: return !underResp && !underKid;
    // The trailing slash matters: "/family/device/7" belongs to this role, "/family/device" does
    // not.
    case DeviceRole::resp: return underResp || path.startsWith(QLatin1String("/family/device/"));
    case DeviceRole::kid:
        // Until the kid is ready, only the pairing page belongs; afterwards that page is the one
        // excluded. raizDe() makes the same split, so a role's root always belongs to it and
        // redirect() does not bounce.
        if (!kidReady(in)) return path == QLatin1String("/crianca/parear");
        return underKid && path != QLatin1String("/crianca/parear");
    }
    return false;
}

DeviceRole cascaDe(const RedirectInputs& in, const QString& path) {
    const DeviceRole stored = in.deviceRole;
    if (in.appliedMode != RuleSetMode::parental) return stored;
    // A parental document overrides a stored own role as well as a stored kid role.
    if (stored != DeviceRole::resp) return DeviceRole::kid;
    switch (in.selfGuardian) {
    case SelfGuardianStatus::activeGuardian: return DeviceRole::resp;
    case SelfGuardianStatus::other: return DeviceRole::kid;
    case SelfGuardianStatus::unknown: break;
    }
    // While the guardian status is unknown the path decides: "/resp" keeps the guardian role, "/"
    // falls to kid.
    return pertence(in, DeviceRole::resp, path) ? DeviceRole::resp : DeviceRole::kid;
}

QString raizDe(const RedirectInputs& in, DeviceRole role) {
    switch (role) {
    case DeviceRole::own: return QStringLiteral("/");
    case DeviceRole::resp: return QStringLiteral("/resp");
    case DeviceRole::kid: break;
    }
    return kidReady(in) ? QStringLiteral("/crianca") : QStringLiteral("/crianca/parear");
}

bool exigeConta(const RedirectInputs& in, DeviceRole role) { return role != DeviceRole::kid && !in.signedIn; }

std::optional<QString> redirect(const RedirectInputs& in, const QString& location) {
    const QString path = parseLocation(location).path;
    // Must come first: a signed-out user sent to "/auth/sign-in" would otherwise be sent there
    // again until the limit.
    if (isAccountPage(path)) return std::nullopt;
    const bool onboarding = path == QLatin1String("/onboarding");
    if (!in.onboardingCompleted) {
        if (onboarding) return std::nullopt;
        return QStringLiteral("/onboarding");
    }
    const DeviceRole role = cascaDe(in, path);
    if (exigeConta(in, role)) return QStringLiteral("/auth/sign-in");
    // "/onboarding" passes pertence() for the own role, so it is ruled out separately once
    // onboarding is complete.
    if (!onboarding && pertence(in, role, path)) return std::nullopt;
    return raizDe(in, role);
}

Shell shellOf(DeviceRole role) {
    switch (role) {
    case DeviceRole::own: return Shell::personal;
    case DeviceRole::resp: return Shell::guardian;
    case DeviceRole::kid: break;
    }
    return Shell::kid;
}

Resolution resolveWith(const RedirectFn& redirectOf, const QString& location, const QVariant& extra) {
    QString at = normalizeLocation(location);
    for (int redirects = 0;; ++redirects) {
        const std::optional<QString> next = redirectOf(at);
        if (!next) break;
        // Five redirects are followed; a sixth gives the error result with the original location,
        // not the last hop.
        if (redirects == kRedirectLimit) return {location, std::nullopt, true};
        at = *next;
    }
    return {at, matchRoute(at, extra), false};
}

Resolution resolveLocation(const RedirectInputs& in, const QString& location, const QVariant& extra) {
    return resolveWith([&in](const QString& at) { return redirect(in, at); }, location, extra);
}

const Resolution& Router::go(const QString& location, const QVariant& extra) {
    extra_ = extra;
    current_ = resolveLocation(inputs_.current(), location, extra);
    return current_;
}

const Resolution& Router::refresh() {
    ++refreshCount_;
    // Starts from where the last navigation ended, so a page abandoned for a redirect is not tried
    // again.
    current_ = resolveLocation(inputs_.current(), current_.location, extra_);
    return current_;
}

}  // namespace murvello
