/*
 * Decides whether the process runs with a backend client or in local mode, and keeps that client
 * in one static slot. A bootstrap returns the stored client if there is one; otherwise it checks
 * the configuration, builds and stores a client, and starts the session restore without waiting
 * for it. Errors on that path become a local runtime whose notices explain them.
 */
#include "core/backend/backend_runtime.h"

#include <QCoreApplication>

#include "core/state/errors.h"
#include "platform/secret_store.h"
#include "util/detached.h"

namespace murvello::backend {

const char* const kLocalModeMessage =
    "Supabase não está disponível: o app está em modo local. Verifique BackendRuntime.isCloud antes de usar o cliente.";

namespace {

// The one client of the process; later bootstraps reuse it.
std::shared_ptr<BackendClient>& processClient() {
    static std::shared_ptr<BackendClient> client;
    return client;
}

// The client's network objects must go while the application object exists,
// not among the static destructors after it.
void dropClientAtExit() {
    // The flag keeps one exit routine even when a reset is followed by another bootstrap; the
    // routine looks the slot up when it runs, so it drops whichever client is current.
    static bool registered = false;
    if (registered) return;
    registered = true;
    qAddPostRoutine([] { processClient().reset(); });
}

// Holds the client for as long as the restore runs.
QCoro::Task<> restoreSessionOf(std::shared_ptr<BackendClient> client) {
    auto restore = client->auth().restoreSession();
    co_await std::move(restore);
}

}  // namespace

BackendRuntime BackendRuntime::cloud(std::shared_ptr<BackendClient> client) {
    BackendRuntime runtime;
    runtime.mode_ = BackendMode::cloud;
    runtime.client_ = std::move(client);
    return runtime;
}

BackendRuntime BackendRuntime::local(QStringList notices) {
    BackendRuntime runtime;
    runtime.mode_ = BackendMode::local;
    runtime.notices_ = std::move(notices);
    return runtime;
}

std::shared_ptr<BackendClient> BackendRuntime::requireClient() const {
    if (!isCloud()) throw StateError(QString::fromUtf8(kLocalModeMessage));
    return client_;
}

QCoro::Task<BackendRuntime> bootstrapSupabase() {
    if (auto existing = processClient()) co_return BackendRuntime::cloud(existing);
    std::shared_ptr<platform::SecretStore> secrets;
    // A secret store that cannot be opened does not stop the bootstrap: secrets stays null and is
    // passed on like that.
    try {
        secrets = platform::defaultSecretStore();
    } catch (...) {
    }
    auto bootstrap = bootstrapSupabase(BackendConfig::fromBuild(), std::move(secrets));
    co_return co_await std::move(bootstrap);
}

QCoro::Task<BackendRuntime> bootstrapSupabase(BackendConfig config, std::shared_ptr<platform::SecretStore> secrets) {
    // A stored client wins over the arguments, so a different config or secret store has no effect
    // until the slot is emptied.
    if (auto existing = processClient()) co_return BackendRuntime::cloud(existing);
    try {
        // Thrown so that the reason reaches the handler below and becomes the second notice.
        // Nothing is stored yet, so a later bootstrap tries again.
        if (auto problem = config.problem()) throw std::runtime_error(problem->toStdString());
        auto client = std::make_shared<BackendClient>(std::move(config), std::move(secrets));
        processClient() = client;
        dropClientAtExit();
        detached(restoreSessionOf(client), "restauração da sessão");
        co_return BackendRuntime::cloud(client);
    } catch (const std::exception& e) {
        co_return BackendRuntime::local(
            {QStringLiteral("Não foi possível falar com o servidor agora. Suas regras continuam valendo neste aparelho "
                            "e a sincronização será retomada sozinha."),
             QStringLiteral("Detalhe técnico: ") + QString::fromUtf8(e.what())});
    }
}

// Releases the slot's reference alone; runtimes and a running restore that share the client keep
// it alive.
void resetSupabaseForTesting() { processClient().reset(); }

}  // namespace murvello::backend
