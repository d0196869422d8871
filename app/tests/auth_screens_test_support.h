#pragma once

// The account screens' world in tests: the account service against the
// stand-in backend, the port the screens read, a router over fixed inputs
// that follow the sign-in state, and an embedding flow that records its calls.

#include <QJSEngine>
#include <QStringList>

#include <memory>

#include "backend_test_support.h"
#include "db_test_support.h"
#include "core/holders/app_holders.h"
#include "core/auth/auth_service.h"
#include "core/store/database.h"
#include "features/auth/auth_port.h"
#include "navigation/app_router.h"
#include "platform/url_opener.h"

namespace murvello::testing {

class RecordingOpener : public platform::UrlOpener {
public:
    bool open(const QUrl& url) override {
        opened.append(url);
        return true;
    }
    QList<QUrl> opened;
};

// The onboarding side of the contract: back(), swap(), done() recorded in order.
// Made in the engine of the screen that holds it (its own one for view models alone).
class RecordingFlow {
public:
    explicit RecordingFlow(QJSEngine* in = nullptr)
        : controls((in ? in : &own)->evaluate(QStringLiteral(
              "({calls: [], back() { this.calls.push('back') }, swap() { this.calls.push('swap') },"
              " done() { this.calls.push('done') }})"))) {}
    QStringList calls() const { return controls.property(QStringLiteral("calls")).toVariant().toStringList(); }

    QJSEngine own;
    QJSValue controls;
};

class AuthWorld {
public:
    // Cloud mode over the server, or local mode without it.
    explicit AuthWorld(std::shared_ptr<backend::BackendClient> client)
        : database(AppDatabase::memory()),
          opener(std::make_shared<RecordingOpener>()),
          auth(std::make_shared<AuthService>(client ? backend::BackendRuntime::cloud(client)
                                                    : backend::BackendRuntime::local({}),
                                             *database)),
          signedIn(std::make_shared<SignedInHolder>(auth->isSignedIn(), auth->sessionChanges())),
          port(auth, signedIn, opener, QUrl(QStringLiteral("http://127.0.0.1:9/site/"))) {
        inputs.setProperty("onboardingCompleted", true);
        inputs.setProperty("deviceRole", QStringLiteral("own"));
        inputs.setProperty("signedIn", auth->isSignedIn());
        QObject::connect(&port, &AuthPort::signedInChanged, &inputs,
                         [this] { inputs.setProperty("signedIn", port.signedIn()); });
        // Signed out, the router starts on sign-in with nothing to pop.
        router.setInputs(&inputs);
    }

    // A sign-in ends by caching the profile after the session is stored, which
    // is what screens react to: let that last write land before the database goes.
    ~AuthWorld() {
        settle(*database);
        settle(*database);
    }

    std::unique_ptr<AppDatabase> database;
    std::shared_ptr<RecordingOpener> opener;
    std::shared_ptr<AuthService> auth;
    std::shared_ptr<SignedInHolder> signedIn;
    AuthPort port;
    FixedRedirectInputs inputs;
    AppRouter router;
};

// The stand-in backend with Ana's account and the tables a sign-in reads, and
// the account world in cloud mode over it.
inline std::unique_ptr<AuthWorld> cloudAuthWorld(local_backend::BackendServer& server) {
    server.addUser("ana@example.com", "secret-pass-1");
    server.setTable("family_members");
    server.setTable("profiles");
    return std::make_unique<AuthWorld>(std::make_shared<backend::BackendClient>(
        configFor(server), std::make_shared<platform::MemorySecretStore>()));
}

}  // namespace murvello::testing
