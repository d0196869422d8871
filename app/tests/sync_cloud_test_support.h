#pragma once

// Shared set-up of the sync suites that run against the stand-in backend:
// Ana's account in a quiet family, and the sync service's cloud settings.

#include <memory>

#include "backend_test_support.h"
#include "core/auth/auth_service.h"
#include "core/sync/sync_service.h"
#include "platform/secret_store.h"
#include "sync_test_support.h"

namespace murvello::testing {

class CloudSyncFixture : public sync_test::ServiceFixture<BackendFixture> {
protected:
    void SetUp() override {
        ServiceFixture::SetUp();
        if (!started()) return;
        anaId = server.addUser("ana@example.com", "secret1");
        sync_test::serveQuietFamily(server);
        auth = std::make_shared<AuthService>(backend::BackendRuntime::cloud(client), *database);
    }

    // A sync service on the stand-in backend, with Ana's session and this
    // computer's own secret store.
    SyncServiceSetup cloudSetup() const {
        SyncServiceSetup setup = setupOnService();
        setup.runtime = backend::BackendRuntime::cloud(client);
        setup.auth = auth;
        setup.secrets = deviceSecrets;
        return setup;
    }

    void signIn() { await(auth->signIn("ana@example.com", "secret1")); }

    std::shared_ptr<AuthService> auth;
    std::shared_ptr<platform::MemorySecretStore> deviceSecrets = std::make_shared<platform::MemorySecretStore>();
    QString anaId;
};

}  // namespace murvello::testing
