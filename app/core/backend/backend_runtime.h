#pragma once

#include <QString>
#include <QStringList>

#include <QCoro/QCoroTask>

#include <memory>

#include "core/backend/backend_client.h"
#include "core/state/provider.h"

namespace murvello::backend {

enum class BackendMode { cloud, local };

// Whether this process talks to the hosted backend, decided once at start.
// Every backend user checks isCloud() before requireClient().
class BackendRuntime {
public:
    static BackendRuntime cloud(std::shared_ptr<BackendClient> client);
    static BackendRuntime local(QStringList notices);

    BackendMode mode() const { return mode_; }
    const std::shared_ptr<BackendClient>& client() const { return client_; }
    const QStringList& notices() const { return notices_; }
    bool isCloud() const { return mode_ == BackendMode::cloud && client_ != nullptr; }
    // The client; in local mode throws StateError with kLocalModeMessage.
    std::shared_ptr<BackendClient> requireClient() const;

private:
    BackendMode mode_ = BackendMode::local;
    std::shared_ptr<BackendClient> client_;
    QStringList notices_;
};

extern const char* const kLocalModeMessage;

// Builds the process's client from the build configuration (with its
// environment overrides) and this user's secret store, and starts restoring
// the persisted session in the background. A second call returns the same
// client. Never fails: a configuration that cannot be used gives local mode
// with two notices, the second "Detalhe técnico: " and the reason.
QCoro::Task<BackendRuntime> bootstrapSupabase();
QCoro::Task<BackendRuntime> bootstrapSupabase(BackendConfig config, std::shared_ptr<platform::SecretStore> secrets);

// Forgets the process's client so that the next bootstrap builds a new one.
void resetSupabaseForTesting();

}  // namespace murvello::backend
