/*
 * Runs the account operations against the cloud backend and mirrors their results into the local
 * database. Most operations first call requireCloud, then run their request through
 * shownAsAuthFailure, so that callers get an AuthFailure. Sign-in paths end in cacheProfile, which
 * stores the user's profile for later reads. Google sign-in adds a local callback server, the
 * browser and a timer, all meeting in one shared GoogleWait. signOut also wipes the account
 * caches, and deleteAccount relies on it for its own clean-up.
 */
#include "core/auth/auth_service.h"

#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTimer>
#include <QUrlQuery>

#include <type_traits>

#include "core/auth/auth_translation.h"
#include "core/auth/loopback_callback_server.h"
#include "core/contracts/account_values.h"
#include "core/store/database.h"
#include "core/store/family_cache.h"
#include "util/completer.h"
#include "platform/url_opener.h"

namespace murvello {

using backend::AuthUser;
using namespace auth_translation;

namespace {

// Used both to build the redirect and to recognise it in classifyLoopbackCallback, so the two
// cannot drift apart.
const QString kCallbackPath = QStringLiteral("/auth/callback");

// A JSON string is returned without its quotes, which dump would keep; other values use their JSON
// text, so the number 42 gives "42".
QString answerText(const nlohmann::json& answer) {
    if (answer.is_string()) return QString::fromStdString(answer.get<std::string>());
    return QString::fromStdString(answer.dump());
}

// A missing key, a JSON null and a non-string value all give no text, so callers can supply their
// fallback with value_or.
std::optional<QString> metadataText(const nlohmann::json& metadata, const char* key) {
    if (!metadata.is_object()) return std::nullopt;
    auto found = metadata.find(key);
    if (found == metadata.end() || !found->is_string()) return std::nullopt;
    return QString::fromStdString(found->get<std::string>());
}

// The 24 bytes are filled as six 32-bit words and encode to 32 characters. The URL-safe alphabet
// lets the state go into a query without escaping.
QString randomState() {
    QByteArray bytes(24, Qt::Uninitialized);
    QRandomGenerator::system()->generate(reinterpret_cast<quint32*>(bytes.data()),
                                         reinterpret_cast<quint32*>(bytes.data() + bytes.size()));
    return QString::fromLatin1(bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

// The text of an answer that names one thing (an id, an invitation code).
QCoro::Task<QString> textAnswer(QCoro::Task<nlohmann::json> call) {
    const nlohmann::json answer = co_await std::move(call);
    co_return answerText(answer);
}

// Runs one account operation: whatever it throws, from its first step on,
// reaches the caller as the AuthFailure the screens show.
template <typename Start>
auto shownAsAuthFailure(Start start) -> decltype(start()) {
    using Value = typename decltype(start())::value_type;
    std::exception_ptr failure;
    try {
        // start() is called inside the try so that an exception thrown while the request is still
        // being built is translated too, not just one from the awaited task.
        auto operation = start();
        if constexpr (std::is_void_v<Value>) {
            co_await std::move(operation);
            co_return;
        } else {
            Value value = co_await std::move(operation);
            co_return value;
        }
    } catch (...) {
        failure = std::current_exception();
    }
    throw guarded(failure);
}

// What ends the wait for the browser: the authorisation code, or a failure.
struct GoogleWait {
    std::shared_ptr<platform::Completer<QString>> done = platform::Completer<QString>::create();
    QString state;
};

}  // namespace

// The database is kept as a plain pointer and not owned, so it must outlive the service. A null
// browser is replaced by the system opener, which lets signInWithGoogle use browser_ without a
// check.
AuthService::AuthService(backend::BackendRuntime runtime, AppDatabase& database,
                         std::shared_ptr<platform::UrlOpener> browser)
    : runtime_(std::move(runtime)), database_(&database), browser_(std::move(browser)) {
    if (!browser_) browser_ = platform::systemUrlOpener();
}

std::optional<AuthUser> AuthService::currentUser() const {
    if (!runtime_.isCloud()) return std::nullopt;
    return runtime_.client()->auth().currentUser();
}

// Answers true whenever the providers are unknown: no user, no list, or a value that is not an
// array. Only a readable list without "email" gives false, so ["google"] is false and ["google",
// "email"] is true.
bool AuthService::hasPassword() const {
    const auto user = currentUser();
    if (!user) return true;
    auto providers = user->appMetadata.find("providers");
    if (providers == user->appMetadata.end() || !providers->is_array()) return true;
    for (const auto& provider : *providers) {
        if (provider.is_string() && provider.get<std::string>() == "email") return true;
    }
    return false;
}

// Without the cloud, a listener is told at once that there is no session and gets no subscription.
// With it, each state change is reduced to its session.
Stream<std::optional<backend::AuthSession>> AuthService::sessionChanges() const {
    using Listener = Stream<std::optional<backend::AuthSession>>::Listener;
    if (!runtime_.isCloud()) {
        return Stream<std::optional<backend::AuthSession>>([](Listener listener) -> std::shared_ptr<void> {
            listener(std::nullopt);
            return nullptr;
        });
    }
    auto changes = runtime_.client()->auth().changes();
    return Stream<std::optional<backend::AuthSession>>([changes](Listener listener) -> std::shared_ptr<void> {
        // The inner subscription moves into the shared pointer handed back, so it lives as long as
        // that handle is held.
        auto subscription = std::make_shared<Subscription>(
            changes.listen([listener](const backend::AuthStateChange& change) { listener(change.session); }));
        return subscription;
    });
}

// Passes on only the password recovery event, as true; other auth changes are dropped and false is
// never sent.
Stream<bool> AuthService::passwordRecoveryRequests() const {
    if (!runtime_.isCloud()) return Stream<bool>();
    auto changes = runtime_.client()->auth().changes();
    return Stream<bool>([changes](Stream<bool>::Listener listener) -> std::shared_ptr<void> {
        return std::make_shared<Subscription>(changes.listen([listener](const backend::AuthStateChange& change) {
            if (change.event == backend::AuthEvent::passwordRecovery) listener(true);
        }));
    });
}

// In the coroutines below this throw reaches the caller when the task is awaited, not at the call
// itself. It needs no translation, being an AuthFailure already.
void AuthService::requireCloud(const QString& action) const {
    if (!runtime_.isCloud()) throw AuthFailure(offlineActionMessage(action), QString::fromLatin1(kOfflineCode));
}

// Takes the user by value because the coroutine may outlive the caller's object. An absent email
// is stored as empty text and an absent locale as "pt-BR".
QCoro::Task<> AuthService::cacheProfile(AuthUser user) {
    const auto displayName = metadataText(user.userMetadata, "display_name");
    const QString locale = metadataText(user.userMetadata, "locale").value_or(QStringLiteral("pt-BR"));
    auto upsert = family_cache::upsertProfile(*database_, user.id, user.email.value_or(QString()), displayName, locale);
    co_await std::move(upsert);
}

QCoro::Task<AuthUser> AuthService::signedInUser(QCoro::Task<backend::AuthResponse> request, QString noUserMessage,
                                                bool sessionNeeded) {
    backend::AuthResponse response = co_await std::move(request);
    // Tested before the user: a sign-up may answer with a user but no session, and then the
    // confirmation message must win and nothing may be cached.
    if (sessionNeeded && !response.session)
        throw AuthFailure(QStringLiteral("Conta criada. Confirme o e-mail que enviamos para poder entrar."),
                          QStringLiteral("confirmation_required"));
    if (!response.user) throw AuthFailure(noUserMessage);
    auto cache = cacheProfile(*response.user);
    co_await std::move(cache);
    AuthUser user = *response.user;
    co_return user;
}

// For flows that answer with a whole session, such as an auth link; it caches the profile of the
// session's user and returns nothing.
QCoro::Task<> AuthService::cacheSessionProfile(QCoro::Task<backend::AuthSession> request) {
    backend::AuthSession session = co_await std::move(request);
    auto cache = cacheProfile(session.user);
    co_await std::move(cache);
}

QCoro::Task<AuthUser> AuthService::signIn(QString email, QString password) {
    requireCloud(QStringLiteral("entrar na conta"));
    // The lambda captures by reference, which holds because email and password live in this
    // coroutine's frame until run has been awaited. The email is normalised, the password is sent
    // exactly as typed.
    auto run = shownAsAuthFailure([&] {
        return signedInUser(runtime_.client()->auth().signInWithPassword(normalizeEmail(email), password),
                            QStringLiteral("Não foi possível entrar. Tente novamente."));
    });
    co_return co_await std::move(run);
}

QCoro::Task<AuthUser> AuthService::signUp(QString email, QString password) {
    requireCloud(QStringLiteral("criar uma conta"));
    auto run = shownAsAuthFailure([&] {
        // The locale goes under the key that cacheProfile looks up in the user metadata. The final
        // true makes a missing session an error, reported as "confirmation_required".
        return signedInUser(runtime_.client()->auth().signUp(normalizeEmail(email), password, {{"locale", "pt-BR"}}),
                            QStringLiteral("Não foi possível criar a conta. Tente novamente."), true);
    });
    co_return co_await std::move(run);
}

QCoro::Task<AuthUser> AuthService::confirmSignUpCode(QString email, QString code) {
    requireCloud(QStringLiteral("confirmar o e-mail"));
    auto run = shownAsAuthFailure([&] {
        return signedInUser(
            runtime_.client()->auth().verifyOtp(normalizeEmail(email), code.trimmed(), QStringLiteral("signup")),
            QStringLiteral("Não foi possível confirmar o e-mail. Tente novamente."));
    });
    co_return co_await std::move(run);
}

QCoro::Task<> AuthService::resendSignUpCode(QString email) {
    requireCloud(QStringLiteral("reenviar o código de confirmação"));
    auto run = shownAsAuthFailure(
        [&] { return runtime_.client()->auth().resend(normalizeEmail(email), QStringLiteral("signup")); });
    co_await std::move(run);
}

QCoro::Task<> AuthService::sendPasswordReset(QString email) {
    requireCloud(QStringLiteral("redefinir a senha"));
    auto run = shownAsAuthFailure([&] { return runtime_.client()->auth().resetPasswordForEmail(normalizeEmail(email)); });
    co_await std::move(run);
}

QCoro::Task<> AuthService::updatePassword(QString newPassword) {
    requireCloud(QStringLiteral("alterar a senha"));
    auto run = shownAsAuthFailure(
        [&] { return runtime_.client()->auth().updateUser({{"password", newPassword.toStdString()}}); });
    co_await std::move(run);
}

QCoro::Task<> AuthService::handleAuthLink(QUrl url) {
    requireCloud(QStringLiteral("confirmar o e-mail"));
    auto run = shownAsAuthFailure([&] { return cacheSessionProfile(runtime_.client()->auth().sessionFromUrl(url)); });
    co_await std::move(run);
}

// The order matters: the server must listen before the browser opens, since the redirect carries
// the port actually obtained. The flow then sleeps until the callback or the timer settles the
// shared completer. Success and failure both run through the same clean-up at the end, which stops
// the timer and closes the server before an error is thrown.
QCoro::Task<> AuthService::signInWithGoogle() {
    requireCloud(QStringLiteral("entrar com o Google"));
    auto client = runtime_.client();
    auto wait = std::make_shared<GoogleWait>();
    wait->state = randomState();
    auto server = std::make_unique<LoopbackCallbackServer>([wait](const QUrl& target) {
        const LoopbackCallbackOutcome outcome = classifyLoopbackCallback(target);
        // Requests for other paths, such as a browser asking for an icon, get a 404 and leave the
        // wait running.
        if (!outcome.isCallback) return LoopbackCallbackServer::Answer{404, {}, {}};
        // A callback that does not carry our state was not started by this
        // sign-in (another page pointing the browser here): it ends nothing.
        const QString state = QUrlQuery(target.query()).queryItemValue(QStringLiteral("state"), QUrl::FullyDecoded);
        if (state != wait->state)
            return LoopbackCallbackServer::Answer{400, "text/html; charset=utf-8", oauthCallbackPage(false)};
        // Copied into locals so that the deferred lambda owns what it needs and does not depend on
        // the handler, which goes away with the server.
        const auto done = wait->done;
        const auto code = outcome.code;
        // The page is written before the flow goes on and closes the server.
        QTimer::singleShot(0, [done, code] {
            if (code) {
                done->complete(*code);
            } else {
                done->fail(std::make_exception_ptr(AuthFailure(QStringLiteral("O login com Google foi cancelado."),
                                                               QStringLiteral("oauth_cancelled"))));
            }
        });
        return LoopbackCallbackServer::Answer{200, "text/html; charset=utf-8", oauthCallbackPage(code.has_value())};
    });
    QTimer timer;
    timer.setSingleShot(true);
    std::exception_ptr failure;
    try {
        quint16 port = 0;
        // The second port is tried only if the first cannot be opened; port stays 0 when both
        // fail.
        for (quint16 candidate : {google_.firstPort, google_.secondPort}) {
            if (server->listen(candidate)) {
                port = server->port();
                break;
            }
        }
        if (port == 0)
            throw AuthFailure(QStringLiteral("Não foi possível abrir uma porta local (43117 ou 43118) para o login com "
                                             "Google. Feche outros programas que possam estar usando essas portas e "
                                             "tente de novo."),
                              QStringLiteral("oauth_port_unavailable"));
        QUrl redirect(QStringLiteral("http://localhost:%1%2").arg(port).arg(kCallbackPath));
        // The state travels out in the redirect and must come back in the callback, where the
        // handler compares it with wait->state.
        redirect.setQuery(QStringLiteral("state=") + wait->state);
        const QUrl authorize = client->auth().oauthSignInUrl(QStringLiteral("google"), redirect);
        if (!browser_->open(authorize))
            throw AuthFailure(QStringLiteral("Não foi possível abrir o navegador para entrar com o Google."),
                              QStringLiteral("oauth_browser_unavailable"));
        const auto done = wait->done;
        QObject::connect(&timer, &QTimer::timeout, [done] {
            done->fail(std::make_exception_ptr(
                AuthFailure(QStringLiteral("O tempo para concluir o login com Google esgotou. Tente de novo."),
                            QStringLiteral("oauth_timeout"))));
        });
        timer.start(google_.wait);
        const QString code = co_await *wait->done;
        // Stopped as soon as the code is here, so the time limit covers the browser step and not
        // the exchange that follows.
        timer.stop();
        auto exchange = client->auth().exchangeCodeForSession(code);
        backend::AuthSession session = co_await std::move(exchange);
        auto cache = cacheProfile(session.user);
        co_await std::move(cache);
    } catch (...) {
        // Kept instead of rethrown so that the clean-up below runs on this path as well.
        failure = std::current_exception();
    }
    timer.stop();
    server->close();
    server.reset();
    if (failure) throw guarded(failure);
}

QCoro::Task<QString> AuthService::createFamily(QString name) {
    requireCloud(QStringLiteral("criar uma família"));
    auto run = shownAsAuthFailure([&] {
        return storeNewFamily(
            runtime_.client()->rpc(QStringLiteral("create_family"), {{"p_name", name.trimmed().toStdString()}}));
    });
    co_return co_await std::move(run);
}

// The family id is stored before the membership is looked up. The lookup swallows its own
// failures, so it cannot turn a created family into an error.
QCoro::Task<QString> AuthService::storeNewFamily(QCoro::Task<nlohmann::json> call) {
    const nlohmann::json answer = co_await std::move(call);
    const QString familyId = answerText(answer);
    auto store = database_->putSetting(QStringLiteral("family.id"), familyId);
    co_await std::move(store);
    auto member = cacheMemberIdFor(familyId);
    co_await std::move(member);
    co_return familyId;
}

// Finds the row that joins this user to the family and stores its id as "member.id". With no user,
// no matching row or a failed request, the setting keeps its former value.
QCoro::Task<> AuthService::cacheMemberIdFor(QString familyId) {
    const auto user = currentUser();
    if (!user) co_return;
    try {
        auto query = runtime_.client()
                         ->from(QStringLiteral("family_members"))
                         .select(QStringLiteral("id"))
                         .eq(QStringLiteral("family_id"), familyId.toStdString())
                         .eq(QStringLiteral("user_id"), user->id.toStdString())
                         .limit(1);
        auto read = query.execute();
        const nlohmann::json rows = co_await std::move(read);
        if (!rows.is_array() || rows.empty() || !rows[0].is_object() || !rows[0].contains("id")) co_return;
        auto store = database_->putSetting(QStringLiteral("member.id"), answerText(rows[0]["id"]));
        co_await std::move(store);
    } catch (...) {
        // Sync finds the membership later.
    }
}

// The role is fixed to "dependent" and the name is trimmed. The server's answer, the invitation
// code, is returned as plain text.
QCoro::Task<QString> AuthService::createInvite(QString displayName, QString familyId) {
    requireCloud(QStringLiteral("convidar um dependente"));
    auto run = shownAsAuthFailure([&] {
        return textAnswer(runtime_.client()->rpc(QStringLiteral("create_invite"),
                                                 {{"p_family_id", familyId.toStdString()},
                                                  {"p_display_name", displayName.trimmed().toStdString()},
                                                  {"p_role", "dependent"}}));
    });
    co_return co_await std::move(run);
}

// Two refusals leave the user signed in, because they are thrown before signOut: code 22023 for a
// failed proof and 55000 for a refused deletion. Any other outcome, including an unknown failure,
// signs out and wipes the caches first.
QCoro::Task<> AuthService::deleteAccount(QString proof) {
    requireCloud(QStringLiteral("excluir a conta"));
    std::exception_ptr failure;
    try {
        auto call = runtime_.client()->rpc(QStringLiteral("delete_account"), {{"p_prova", proof.toStdString()}});
        co_await std::move(call);
    } catch (const backend::RestError& error) {
        if (error.code() == QLatin1String("22023"))
            throw AuthFailure(deleteProofFailureMessage(proof), QString::fromLatin1(kDeleteProofFailedCode));
        if (error.code() == QLatin1String("55000")) {
            bool ok = false;
            // The error details should hold a number: " 3 " gives 3, while missing or non-numeric
            // text reports 0.
            const qint64 devices = error.details().value_or(QString()).trimmed().toLongLong(&ok);
            throw AccountDeletionRefused(ok ? devices : 0);
        }
        failure = std::current_exception();
    } catch (...) {
        failure = std::current_exception();
    }
    // Done outside the handlers because C++ does not allow co_await inside a catch block; the
    // stored failure is rethrown afterwards.
    auto out = signOut();
    co_await std::move(out);
    if (failure) std::rethrow_exception(failure);
}

// The caches are wiped whether the request succeeds, fails or is skipped for lack of a cloud.
QCoro::Task<> AuthService::signOut() {
    if (runtime_.isCloud()) {
        try {
            auto request = runtime_.client()->auth().signOut();
            co_await std::move(request);
        } catch (...) {
            // The local session is gone either way.
        }
    }
    auto wipe = family_cache::clearAccountCaches(*database_);
    co_await std::move(wipe);
}

// Tries the server first, then always reads the answer from the local cache, so a failed request
// or an empty result falls back to the last stored profile. Without a user there is nothing to
// look up and the result is empty.
QCoro::Task<std::optional<CachedProfile>> AuthService::refreshProfile() {
    const auto user = currentUser();
    if (!user) co_return std::nullopt;
    try {
        auto query = runtime_.client()
                         ->from(QStringLiteral("profiles"))
                         .select(QStringLiteral("id, email, display_name, locale"))
                         .eq(QStringLiteral("id"), user->id.toStdString())
                         .limit(1);
        auto read = query.execute();
        const nlohmann::json rows = co_await std::move(read);
        if (rows.is_array() && !rows.empty() && rows[0].is_object()) {
            const nlohmann::json& row = rows[0];
            // The row's email is preferred; if it is null or missing, the one from the current
            // session is used.
            const QString email = metadataText(row, "email").value_or(user->email.value_or(QString()));
            auto upsert = family_cache::upsertProfile(*database_, user->id, email, metadataText(row, "display_name"),
                                                      metadataText(row, "locale").value_or(QStringLiteral("pt-BR")));
            co_await std::move(upsert);
        }
    } catch (...) {
        // The cached profile stays as it was.
    }
    auto cached = family_cache::profile(*database_, user->id);
    co_return co_await std::move(cached);
}

// Tells three cases apart: another path, a callback without a code, and a callback with one. An
// empty code counts as none, so signInWithGoogle reports it as a cancelled login.
LoopbackCallbackOutcome AuthService::classifyLoopbackCallback(const QUrl& url) {
    LoopbackCallbackOutcome outcome;
    if (url.path() != kCallbackPath) return outcome;
    outcome.isCallback = true;
    const QUrlQuery query(url.query());
    if (query.hasQueryItem(QStringLiteral("code"))) {
        const QString code = query.queryItemValue(QStringLiteral("code"), QUrl::FullyDecoded);
        if (!code.isEmpty()) outcome.code = code;
    }
    return outcome;
}

QString AuthService::normalizeEmail(const QString& text) { return text.trimmed().toLower(); }

bool AuthService::isValidEmail(const QString& text) {
    static const QRegularExpression pattern(
        QStringLiteral("^[A-Za-z0-9!#$%&'*+/=?^_`{|}~.-]+@[A-Za-z0-9.-]+\\.[A-Za-z]{2,}$"));
    return pattern.match(normalizeEmail(text)).hasMatch();
}

AuthFailure AuthService::failureFrom(const backend::AuthError& error) { return failureFromAuth(error); }

QByteArray AuthService::oauthCallbackPage(bool success) {
    const QString title = success ? QStringLiteral("Pronto — volte ao Murvello") : QStringLiteral("Não foi possível entrar");
    const QString paragraph =
        success ? QStringLiteral("Você já pode fechar esta aba e voltar ao aplicativo Murvello.")
                : QStringLiteral("Algo deu errado no login com Google. Volte ao aplicativo Murvello e tente novamente.");
    // The title fills both places marked %1. Passing both texts in one arg call replaces them in a
    // single pass, so a percent sign in the title could not be taken for a marker.
    const QString page = QStringLiteral(
                             "<!DOCTYPE html>\n<html lang=\"pt-BR\">\n<head>\n<meta charset=\"utf-8\">\n<title>%1</title>\n"
                             "<style>body{font-family:sans-serif;text-align:center;margin-top:3rem;}</style>\n</head>\n"
                             "<body>\n<h1>%1</h1>\n<p>%2</p>\n</body>\n</html>\n")
                             .arg(title, paragraph);
    return page.toUtf8();
}

}  // namespace murvello
