/*
 * Builds the redirect's inputs as one value, either from text properties or from live holders. In
 * the live path, a session or a delivery of member rows goes through onUser() or recompute() to
 * SelfGuardianStatusHolder's signals, and LiveRedirectInputs answers those and the other holders'
 * signals with recheck(). That takes a new snapshot through current(), compares it with the last
 * one and emits changed() only when they differ, so listeners can pull the new values with
 * current(). The providers at the end wire both objects to the app's services.
 */
#include "navigation/router_inputs.h"

#include "core/holders/app_holders.h"
#include "core/auth/auth_service.h"
#include "core/kid/kid_holders.h"
#include "core/store/database.h"
#include "core/store/family_cache.h"

namespace murvello {

QString toName(SelfGuardianStatus status) {
    switch (status) {
    case SelfGuardianStatus::unknown: return QStringLiteral("unknown");
    case SelfGuardianStatus::activeGuardian: return QStringLiteral("activeGuardian");
    case SelfGuardianStatus::other: break;
    }
    // Placed after the switch, without a default case, so that a compiler can warn when a new
    // enumerator is not handled. The names match the texts FixedRedirectInputs accepts.
    return QStringLiteral("other");
}

// recheck() relies on this comparison: a field added to RedirectInputs but not compared here could
// change without changed() being emitted.
bool operator==(const RedirectInputs& a, const RedirectInputs& b) {
    return a.onboardingCompleted == b.onboardingCompleted && a.deviceRole == b.deviceRole &&
           a.appliedMode == b.appliedMode && a.kidProfile == b.kidProfile && a.kidSetupDone == b.kidSetupDone &&
           a.selfGuardian == b.selfGuardian && a.signedIn == b.signedIn;
}

// --- FixedRedirectInputs -------------------------------------------------------

RedirectInputs FixedRedirectInputs::current() const {
    RedirectInputs in;
    in.onboardingCompleted = onboardingCompleted_;
    in.deviceRole = parseDeviceRole(deviceRole_);
    // Any other text, the empty default included, leaves appliedMode at none.
    if (appliedMode_ == QLatin1String("parental")) in.appliedMode = RuleSetMode::parental;
    else if (appliedMode_ == QLatin1String("personal")) in.appliedMode = RuleSetMode::personal;
    in.kidProfile = kidProfile_;
    in.kidSetupDone = kidSetupDone_;
    // "unknown" needs no branch: it and any unrecognised text keep the default of RedirectInputs.
    if (selfGuardian_ == QLatin1String("activeGuardian")) in.selfGuardian = SelfGuardianStatus::activeGuardian;
    else if (selfGuardian_ == QLatin1String("other")) in.selfGuardian = SelfGuardianStatus::other;
    in.signedIn = signedIn_;
    return in;
}

// --- SelfGuardianStatusHolder --------------------------------------------------

SelfGuardianStatusHolder::SelfGuardianStatusHolder(Stream<std::optional<backend::AuthSession>> sessions,
                                                   MembershipWatch watch,
                                                   std::function<std::optional<QString>()> currentUserId,
                                                   QObject* parent)
    : QObject(parent), watch_(std::move(watch)) {
    sessions_ = sessions.listen([this](const std::optional<backend::AuthSession>& session) {
        onUser(session ? std::optional<QString>(session->user.id) : std::nullopt);
    });
    // A stream that delivers during listen() has already set sessionKnown_, so the seed cannot
    // overwrite a real delivery. Without a currentUserId function the status stays unknown until
    // the stream speaks.
    if (!sessionKnown_ && currentUserId) onUser(currentUserId());
}

void SelfGuardianStatusHolder::onUser(const std::optional<QString>& userId) {
    // The first call counts as a move even when it brings no user, because sessionKnown_ itself
    // flips. A direct switch from one user to another is not a move: hasSession_ stays true, and
    // only changed() may follow.
    const bool sessionMoved = !sessionKnown_ || hasSession_ != userId.has_value();
    sessionKnown_ = true;
    hasSession_ = userId.has_value();
    userId_ = userId.value_or(QString());
    // Starts one watch per user id. Returning to an earlier user finds the kept rows, so the
    // status can be worked out at once without waiting for a new delivery.
    if (!userId_.isEmpty() && !rowsByUser_.contains(userId_) && watch_) {
        auto rows = std::make_shared<Rows>();
        // Inserted before the watch starts, so that a delivery made during the call finds its
        // entry in recompute(), where a missing entry reads as other.
        rowsByUser_.insert(userId_, rows);
        const QString user = userId_;
        // The callbacks hold the entry weakly because the entry owns the subscription; a strong
        // pointer there could form a cycle that keeps both alive.
        std::weak_ptr<Rows> weak = rows;
        rows->subscription = watch_(
            user, this,
            [this, weak](const QList<CachedMember>& list) {
                if (auto kept = weak.lock()) {
                    kept->rows = list;
                    kept->failed = false;
                    recompute();
                }
            },
            [this, weak](std::exception_ptr) {
                if (auto kept = weak.lock()) {
                    // The last rows are kept, but recompute() ignores them while failed is set;
                    // the next list clears the flag.
                    kept->failed = true;
                    recompute();
                }
            });
    }
    // Runs before sessionChanged() so that its listeners find the status and the session flags
    // both settled.
    recompute();
    if (sessionMoved) emit sessionChanged();
}

// Derives the status from the current user's entry alone, so a late delivery for an earlier user
// is stored but cannot alter the result. Emits changed() only when the status really moves.
void SelfGuardianStatusHolder::recompute() {
    SelfGuardianStatus next = SelfGuardianStatus::unknown;
    if (!sessionKnown_) {
        next = SelfGuardianStatus::unknown;
    } else if (userId_.isEmpty()) {
        // Signed out, or a session whose user id is empty: a definite answer, unlike a session not
        // yet known.
        next = SelfGuardianStatus::other;
    } else if (auto rows = rowsByUser_.value(userId_); !rows || rows->failed) {
        // Without a watch or after a failure no guardian can be confirmed, so the answer is other,
        // not an unknown that might never end.
        next = SelfGuardianStatus::other;
    } else if (!rows->rows) {
        // No list has arrived yet. An empty list is different: it has a value, passes through the
        // loop and gives other.
        next = SelfGuardianStatus::unknown;
    } else {
        next = SelfGuardianStatus::other;
        for (const CachedMember& member : *rows->rows) {
            // Both conditions must hold in the same row: a guardian row that is not active plus an
            // active row with another role still gives other.
            if (member.role == QLatin1String("guardian") && member.status == QLatin1String("active")) {
                next = SelfGuardianStatus::activeGuardian;
                break;
            }
        }
    }
    if (next == status_) return;
    status_ = next;
    emit changed();
}

// --- LiveRedirectInputs --------------------------------------------------------

LiveRedirectInputs::LiveRedirectInputs(std::shared_ptr<SettingsControllers> settings,
                                       std::shared_ptr<AppliedDocumentHolder> applied,
                                       std::shared_ptr<KidLinkController> kidLink,
                                       std::shared_ptr<SelfGuardianStatusHolder> self,
                                       std::shared_ptr<AuthService> auth, QObject* parent)
    : RedirectInputsObject(parent),
      settings_(std::move(settings)),
      applied_(std::move(applied)),
      kidLink_(std::move(kidLink)),
      self_(std::move(self)),
      auth_(std::move(auth)) {
    // Taken before the connections, so the first signal is compared with the values at
    // construction and the initial values are not announced.
    last_ = current();
    if (settings_) {
        connect(settings_.get(), &SettingsControllers::onboardingCompletedChanged, this, &LiveRedirectInputs::recheck);
        connect(settings_.get(), &SettingsControllers::deviceRoleChanged, this, &LiveRedirectInputs::recheck);
    }
    if (applied_) connect(applied_.get(), &AppliedDocumentHolder::changed, this, &LiveRedirectInputs::recheck);
    if (kidLink_) connect(kidLink_.get(), &KidLinkController::changed, this, &LiveRedirectInputs::recheck);
    if (self_) {
        connect(self_.get(), &SelfGuardianStatusHolder::changed, this, &LiveRedirectInputs::recheck);
        connect(self_.get(), &SelfGuardianStatusHolder::sessionChanged, this, &LiveRedirectInputs::recheck);
    }
}

// Any holder may be null; its fields then keep the defaults of RedirectInputs.
RedirectInputs LiveRedirectInputs::current() const {
    RedirectInputs in;
    if (settings_) {
        in.onboardingCompleted = settings_->onboardingCompleted();
        in.deviceRole = settings_->deviceRole();
    }
    if (applied_) in.appliedMode = applied_->mode();
    if (kidLink_) {
        in.kidProfile = kidLink_->profile().has_value();
        in.kidSetupDone = kidLink_->setupDone();
    }
    if (self_) {
        in.selfGuardian = self_->status();
        // The session stream decides once it has spoken; before that, the service's current user.
        in.signedIn = self_->sessionKnown() ? self_->hasSession() : (auth_ && auth_->isSignedIn());
    } else {
        in.signedIn = auth_ && auth_->isSignedIn();
    }
    return in;
}

// One sign-in can raise both changed() and sessionChanged() on the status holder. The first
// recheck already sees the new status and session, so the second finds no difference and stays
// silent.
void LiveRedirectInputs::recheck() {
    const RedirectInputs now = current();
    if (now == last_) return;
    // Stored before emitting, so a recheck set off by a listener compares with the values just
    // announced.
    last_ = now;
    emit changed();
}

// --- holders -------------------------------------------------------------------

const state::Provider<std::shared_ptr<SelfGuardianStatusHolder>> selfGuardianStatusProvider{
    QStringLiteral("selfGuardianStatusProvider"), [](state::Scope& scope) {
        auto auth = scope.read(authServiceProvider);
        auto database = scope.read(appDatabaseProvider);
        Stream<std::optional<backend::AuthSession>> sessions =
            auth ? auth->sessionChanges() : Stream<std::optional<backend::AuthSession>>();
        // The holder stores this watch for its whole life; a weak pointer keeps it from prolonging
        // the database's life.
        std::weak_ptr<AppDatabase> weakDb = database;
        auto watch = [weakDb](const QString& userId, QObject* receiver,
                              std::function<void(const QList<CachedMember>&)> onRows,
                              std::function<void(std::exception_ptr)> onError) -> Subscription {
            auto db = weakDb.lock();
            if (!db) return {};
            return family_cache::watchSelfMembership(*db, userId).listen(receiver, std::move(onRows), std::move(onError));
        };
        // The backend's session stream announces changes only: the current user seeds it.
        std::weak_ptr<AuthService> weakAuth = auth;
        // With no authentication service this yields no user, so the holder starts with a known
        // session state, signed out, and status other.
        auto current = [weakAuth]() -> std::optional<QString> {
            auto a = weakAuth.lock();
            if (!a) return std::nullopt;
            const auto user = a->currentUser();
            return user ? std::optional<QString>(user->id) : std::nullopt;
        };
        return std::make_shared<SelfGuardianStatusHolder>(std::move(sessions), std::move(watch), std::move(current));
    }};

const state::Provider<std::shared_ptr<LiveRedirectInputs>> routerInputsProvider{
    QStringLiteral("routerInputsProvider"), [](state::Scope& scope) {
        return std::make_shared<LiveRedirectInputs>(
            scope.read(settingsControllersProvider), scope.read(appliedDocumentProvider), scope.read(kidLinkProvider),
            scope.read(selfGuardianStatusProvider), scope.read(authServiceProvider));
    }};

}  // namespace murvello
