#pragma once

// Shared set-up of the remote repository suites: the stand-in backend, a
// signed-in guardian, an in-memory database and a sync service that only
// records what it was asked.

#include <QCoreApplication>

#include <memory>
#include <vector>

#include "backend_test_support.h"
#include "core/auth/auth_service.h"
#include "core/backend/backend_runtime.h"
#include "core/repositories/rule_set_sync_service.h"
#include "core/store/database.h"
#include "db_test_support.h"

namespace murvello::testing {

class RecordingSync : public RuleSetSyncService {
public:
    std::vector<QString> reasons;
    bool fail = false;

    QCoro::Task<void> applyFromLocal(bool) override { co_return; }
    QCoro::Task<void> syncNow(QString reason) override {
        reasons.push_back(reason);
        if (fail) throw std::runtime_error("sync indisponível");
        co_return;
    }
};

class RemoteFixture : public BackendFixture {
protected:
    void SetUp() override {
        BackendFixture::SetUp();
        database = AppDatabase::memory();
        runtime = backend::BackendRuntime::cloud(client);
        auth = std::make_shared<AuthService>(runtime, *database);
        sync = std::make_shared<RecordingSync>();
    }

    // Signs the guardian in; returns the user id.
    QString signIn(const QString& email = QStringLiteral("guardian@example.com")) {
        server.addUser(email, QStringLiteral("secret123"));
        await(auth->signIn(email, QStringLiteral("secret123")));
        return server.userId(email);
    }

    std::shared_ptr<AuthService> localAuth() {
        return std::make_shared<AuthService>(backend::BackendRuntime::local({}), *database);
    }

    // Requests that reached the backend's table and procedure interface.
    int restRequests() {
        int count = 0;
        for (const auto& request : server.http().requests()) {
            if (request.path.startsWith(QStringLiteral("/rest/"))) ++count;
        }
        return count;
    }

    std::unique_ptr<AppDatabase> database;
    backend::BackendRuntime runtime = backend::BackendRuntime::local({});
    std::shared_ptr<AuthService> auth;
    std::shared_ptr<RecordingSync> sync;
};

// Collects every value a stream delivers while the subscription lives.
template <class T>
struct Collector {
    std::vector<T> values;
    Subscription subscription;

    explicit Collector(const Stream<T>& stream) {
        subscription = stream.listen([this](const T& value) { values.push_back(value); });
    }
    const T& last() const { return values.back(); }
};

}  // namespace murvello::testing
