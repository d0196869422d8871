#pragma once

#include <QString>
#include <QUrl>

#include <QCoro/QCoroTask>

#include <chrono>
#include <memory>
#include <optional>

#include "core/auth/auth_failure.h"
#include "core/backend/backend_runtime.h"
#include "core/state/stream.h"
#include "core/store/family_cache_rows.h"

namespace murvello {

class AppDatabase;
namespace platform {
class UrlOpener;
}

struct LoopbackCallbackOutcome {
    bool isCallback = false;
    std::optional<QString> code;
};

// The app's gate to the backend's accounts: sign-in and sign-up, e-mail
// confirmation, password reset and change, Google sign-in through the browser
// and a loopback page, sign-out with the account caches wiped, account
// deletion, family creation and invitations, the cached profile. Every
// operation that needs the backend refuses with code "offline" in local mode;
// backend failures reach callers as AuthFailure with a Portuguese message.
class AuthService {
public:
    struct GoogleOptions {
        quint16 firstPort = 43117;
        quint16 secondPort = 43118;
        std::chrono::milliseconds wait{300000};
    };

    AuthService(backend::BackendRuntime runtime, AppDatabase& database,
                std::shared_ptr<platform::UrlOpener> browser = nullptr);

    bool isAvailable() const { return runtime_.isCloud(); }
    std::optional<backend::AuthUser> currentUser() const;
    bool isSignedIn() const { return currentUser().has_value(); }
    bool hasPassword() const;
    // The current session after each change (none when signed out). Local
    // mode: one none.
    Stream<std::optional<backend::AuthSession>> sessionChanges() const;
    Stream<bool> passwordRecoveryRequests() const;

    QCoro::Task<backend::AuthUser> signIn(QString email, QString password);
    QCoro::Task<backend::AuthUser> signUp(QString email, QString password);
    QCoro::Task<backend::AuthUser> confirmSignUpCode(QString email, QString code);
    QCoro::Task<> resendSignUpCode(QString email);
    QCoro::Task<> sendPasswordReset(QString email);
    QCoro::Task<> updatePassword(QString newPassword);
    QCoro::Task<> signInWithGoogle();
    QCoro::Task<QString> createFamily(QString name);
    QCoro::Task<QString> createInvite(QString displayName, QString familyId);
    QCoro::Task<> deleteAccount(QString proof);
    QCoro::Task<> signOut();
    QCoro::Task<std::optional<CachedProfile>> refreshProfile();
    // A confirmation or reset link opened by the app (deep link).
    QCoro::Task<> handleAuthLink(QUrl url);

    void setGoogleOptions(GoogleOptions options) { google_ = options; }

    static AuthFailure failureFrom(const backend::AuthError& error);
    static LoopbackCallbackOutcome classifyLoopbackCallback(const QUrl& url);
    static QString normalizeEmail(const QString& text);
    static bool isValidEmail(const QString& text);
    // The page the browser shows after the callback.
    static QByteArray oauthCallbackPage(bool success);

private:
    void requireCloud(const QString& action) const;
    QCoro::Task<> cacheProfile(backend::AuthUser user);
    // The user a sign-in answer names, with the profile cached; a sign-up
    // still waiting for its e-mail confirmation answers without a session.
    QCoro::Task<backend::AuthUser> signedInUser(QCoro::Task<backend::AuthResponse> request, QString noUserMessage,
                                                bool sessionNeeded = false);
    QCoro::Task<> cacheSessionProfile(QCoro::Task<backend::AuthSession> request);
    QCoro::Task<QString> storeNewFamily(QCoro::Task<nlohmann::json> call);
    QCoro::Task<> cacheMemberIdFor(QString familyId);

    backend::BackendRuntime runtime_;
    AppDatabase* database_;
    std::shared_ptr<platform::UrlOpener> browser_;
    GoogleOptions google_;
};

}  // namespace murvello
