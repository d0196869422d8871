/*
 * Serves the signed-in account's profile and carries out sign-out and account deletion. Each
 * listener of watch() starts one read at once and another on each session change. The reads run
 * detached through currentProfile(), and deliverProfile() hands their results over without letting
 * an older one follow a newer one, using a WatchState that belongs to the subscription. Sign-out
 * and deletion wait for the authentication service first and reload the account settings
 * afterwards.
 */
#include "core/remote/account_repository_impl.h"

#include <QDebug>
#include <QPointer>

#include <stdexcept>

#include "core/auth/auth_service.h"
#include "core/state/stream_failures.h"
#include "core/store/database.h"
#include "core/store/family_cache.h"
#include "core/store/settings_store.h"
#include "util/detached.h"

namespace murvello {

namespace {

// One delivery of the current profile; a later read that finishes first must
// not be overtaken, so each delivery carries its order and stale ones are
// dropped.
struct WatchState {
    std::uint64_t issued = 0;
    std::uint64_t delivered = 0;
    // Set by the first failure that gets through; from then on no read starts and no result is
    // delivered.
    bool failed = false;
};

QCoro::Task<void> deliverProfile(SupabaseAccountRepository* repository, std::weak_ptr<WatchState> weak,
                                 std::uint64_t order,
                                 Stream<std::optional<AccountProfile>>::Listener listener) {
    try {
        auto read = repository->currentProfile();
        const auto profile = co_await std::move(read);
        // Locked only after the wait, so a subscription dropped meanwhile gets nothing. With reads
        // 1 and 2 under way, 2 finishing first sets delivered to 2; read 1 then meets 1 < 2 and is
        // dropped.
        auto state = weak.lock();
        if (!state || state->failed || order < state->delivered) co_return;
        state->delivered = order;
        listener(profile);
    } catch (const std::exception& error) {
        qWarning().noquote() << "Perfil da conta não pôde ser lido:" << error.what();
        // The failure reaches the listener, and the stream ends with it.
        auto state = weak.lock();
        // A stale failure is dropped like a stale profile: once read 2 was delivered, an error
        // from read 1 does not end the stream.
        if (!state || state->failed || order < state->delivered) co_return;
        state->failed = true;
        failureListenerOf<std::optional<AccountProfile>>(listener)(std::current_exception());
    }
}

}  // namespace

SupabaseAccountRepository::SupabaseAccountRepository(std::shared_ptr<AuthService> auth, AppDatabase& database,
                                                     std::shared_ptr<RuleSetSyncService> sync,
                                                     std::shared_ptr<LocalSettingsStore> settings)
    : auth_(std::move(auth)), database_(database), sync_(std::move(sync)), settings_(std::move(settings)) {}

QCoro::Task<std::optional<AccountProfile>> SupabaseAccountRepository::currentProfile() {
    const auto user = auth_ ? auth_->currentUser() : std::nullopt;
    if (!user) co_return std::nullopt;
    auto read = family_cache::profile(database_, user->id);
    const auto row = co_await std::move(read);
    // The cached row wins as a whole; the session's metadata is looked at only while there is no
    // row.
    if (row) co_return AccountProfile{row->id, row->email, row->displayName};
    AccountProfile profile{user->id, user->email.value_or(QString()), std::nullopt};
    const auto& metadata = user->userMetadata;
    if (metadata.is_object()) {
        auto name = metadata.find("display_name");
        if (name != metadata.end() && !name->is_null()) {
            if (!name->is_string()) throw std::invalid_argument("display_name do usuário não é texto");
            profile.displayName = QString::fromStdString(name->get<std::string>());
        }
    }
    co_return profile;
}

Stream<std::optional<AccountProfile>> SupabaseAccountRepository::watch() {
    auto* self = this;
    auto auth = auth_;
    return Stream<std::optional<AccountProfile>>(
        [self, auth](Stream<std::optional<AccountProfile>>::Listener listener) -> std::shared_ptr<void> {
            struct Holder {
                std::shared_ptr<WatchState> state = std::make_shared<WatchState>();
                Subscription sessions;
            };
            auto holder = std::make_shared<Holder>();
            std::weak_ptr<WatchState> weak = holder->state;
            // The state is captured weakly, so releasing the returned holder ends the session
            // subscription and silences reads still under way. The order number is taken when a
            // read starts, not when it finishes.
            auto next = [self, weak, listener]() {
                auto state = weak.lock();
                if (!state || state->failed) return;
                detached(deliverProfile(self, weak, ++state->issued, listener), "SupabaseAccountRepository.watch");
            };
            next();
            // Without an authentication service the first read is the only one, and it yields no
            // profile.
            if (auth) holder->sessions = auth->sessionChanges().listen([next](const auto&) { next(); });
            return holder;
        });
}

QCoro::Task<> SupabaseAccountRepository::signOut() {
    if (auth_) {
        auto leaving = auth_->signOut();
        co_await std::move(leaving);
    }
    if (settings_) {
        auto reload = settings_->reloadAccountSettings();
        co_await std::move(reload);
    }
}

QCoro::Task<> SupabaseAccountRepository::deleteAccount(QString proof) {
    if (sync_) {
        // Best effort: a failed cycle is logged and the deletion goes ahead.
        try {
            auto cycle = sync_->syncNow(QStringLiteral("antes de excluir a conta"));
            co_await std::move(cycle);
        } catch (const std::exception& error) {
            qDebug().noquote() << "Sincronização antes de excluir a conta falhou:" << error.what();
        }
    }
    // Kept for later because C++ allows no co_await inside a catch block: the settings are
    // reloaded whether or not the deletion worked, and only then does the caller see the failure.
    std::exception_ptr failure;
    try {
        auto deletion = auth_->deleteAccount(proof);
        co_await std::move(deletion);
    } catch (...) {
        failure = std::current_exception();
    }
    if (settings_) {
        auto reload = settings_->reloadAccountSettings();
        co_await std::move(reload);
    }
    if (failure) std::rethrow_exception(failure);
}

}  // namespace murvello
