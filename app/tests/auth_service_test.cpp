/*
 * Runs the account service against an in-process backend and checks what it sends, what it stores
 * and what it tells the user. A fixture builds the service from a backend client, an in-memory
 * database and a scripted browser, and each test awaits service calls and then reads the recorded
 * requests, the settings and the cached profile. Failures arrive as exceptions, which the tests
 * catch by type and compare by message and code. The Google tests add a full round trip: the
 * service listens on a loopback port and opens an address, the browser fetches it, and the
 * redirect back ends the wait. Other tests need no server and call static functions with tables of
 * inputs.
 */
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTcpServer>
#include <QUrlQuery>

#include "backend_test_support.h"
#include "loopback_port.h"
#include "core/auth/auth_service.h"
#include "core/auth/auth_translation.h"
#include "core/contracts/account_values.h"
#include "core/store/database.h"
#include "core/store/family_cache.h"
#include "platform/url_opener.h"

// The account service against the stand-in backend: sign-in, sign-up and
// confirmation, password reset, sign-out, deletion, families, Google sign-in
// through a loopback page, and the Portuguese messages of every failure.
namespace murvello::testing {
namespace {

using backend::AuthError;
using backend::BackendRuntime;

// Stands in for the system browser: fetches what it is given the way a
// person's browser would, following the backend's redirect to the loopback page.
class FakeBrowser : public platform::UrlOpener {
public:
    // What the browser does with the address: follow it, go straight back without a code, ask for
    // another page first, come back with a different state first, or do nothing at all.
    enum class Act { approve, cancel, faviconThenApprove, wrongStateThenApprove, ignore };
    Act act = Act::approve;
    // When false, open() still records the address but fetches nothing and returns false, as a
    // system without a browser would.
    bool available = true;
    QUrl opened;
    std::vector<std::pair<QString, int>> pages;  // path, status
    // Filled by the same handler as pages, so bodies[i] is the content of pages[i].
    QList<QByteArray> bodies;

    // Starts the fetch and returns at once. The replies arrive later through the event loop, so a
    // test has to wait for pages to fill even after the sign-in itself has ended.
    bool open(const QUrl& url) override {
        opened = url;
        if (!available) return false;
        // The loopback address travels percent-encoded inside the query of the opened one, so it
        // has to be fully decoded before it can be used as an address of its own.
        const QUrl redirect(QUrlQuery(url.query()).queryItemValue("redirect_to", QUrl::FullyDecoded));
        QUrl base = redirect;
        // Drops whatever query the service put on its callback address, leaving scheme, host, port
        // and path to build the stray requests from.
        base.setQuery(QString());
        switch (act) {
            case Act::approve: fetch(url); break;
            // Goes to the callback address exactly as the service wrote it. The backend never gets
            // to add a code, which is how a person giving up looks to the service.
            case Act::cancel: fetch(redirect); break;
            case Act::faviconThenApprove:
                base.setPath("/favicon.ico");
                // The real address is fetched from the completion handler of the first request, so
                // the order is fixed: the stray page is pages[0] and the callback is pages[1].
                fetch(base, [this, url] { fetch(url); });
                break;
            case Act::wrongStateThenApprove: {
                QUrl forged = base;
                // Same path as the real callback but with a state the service did not issue, so
                // the path and the presence of a code are not enough to accept it.
                forged.setQuery("state=forged&code=attacker-code");
                fetch(forged, [this, url] { fetch(url); });
                break;
            }
            case Act::ignore: break;
        }
        return true;
    }

private:
    // Records the outcome of one request, then runs the optional next step.
    void fetch(const QUrl& url, std::function<void()> then = {}) {
        QNetworkReply* reply = network_.get(QNetworkRequest(url));
        QObject::connect(reply, &QNetworkReply::finished, [this, reply, then] {
            // The reply's address is the one reached after redirects, so an approved sign-in is
            // recorded under the loopback path and not under the address that was opened.
            pages.emplace_back(reply->url().path(), reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt());
            bodies.append(reply->readAll());
            // The reply is still emitting its signal here, so it is deleted from the event loop
            // and not directly.
            reply->deleteLater();
            if (then) then();
        });
    }
    QNetworkAccessManager network_;
};

quint16 freePort() { return murvello::testing::freeLoopbackPort(); }

// Tries to listen on the port itself. The probe closes when it goes out of scope, so asking does
// not keep the port taken.
bool portIsFree(quint16 port) {
    QTcpServer probe;
    return probe.listen(QHostAddress::LocalHost, port);
}

// The client, the server and the secret store come from the base fixture; this class adds the
// service, its database and its browser.
class AuthServiceTest : public BackendFixture {
protected:
    void SetUp() override {
        // Goes first because the lines below use the base fixture's client and server.
        BackendFixture::SetUp();
        database = AppDatabase::memory();
        browser = std::make_shared<FakeBrowser>();
        auth = std::make_unique<AuthService>(BackendRuntime::cloud(client), *database, browser);
        // The display name is part of the user record here, while the profiles table gets no rows,
        // so a name found in the cache after sign-in came from the user.
        anaId = server.addUser("ana@example.com", "secret1", {{"display_name", "Ana"}});
        server.setTable("family_members");
        server.setTable("profiles");
        AuthService::GoogleOptions options;
        // Ports found free at run time replace the service's own pair, so tests do not depend on
        // fixed ports being available on the machine.
        options.firstPort = freePort();
        options.secondPort = freePort();
        auth->setGoogleOptions(options);
    }

    // Gives an empty optional when the key is not stored, which is what the wipe checks look for.
    std::optional<QString> setting(const QString& key) { return await(database->setting(key)); }

    template <class T>
    AuthFailure failureOf(QCoro::Task<T>&& task) {
        // Fixes the expected exception type to AuthFailure. Tests that expect another type, such
        // as a refused deletion, call failureAs directly.
        return failureAs<AuthFailure>(std::move(task));
    }

    // Declared before auth, which is built on it, so that auth is destroyed first.
    std::unique_ptr<AppDatabase> database;
    std::shared_ptr<FakeBrowser> browser;
    std::unique_ptr<AuthService> auth;
    QString anaId;
};

TEST_F(AuthServiceTest, LocalModeRefusesPolitelyButStillSignsOut) {
    AuthService local(BackendRuntime::local({"a", "b"}), *database, browser);
    EXPECT_FALSE(local.isAvailable());
    EXPECT_FALSE(local.currentUser());
    EXPECT_TRUE(local.hasPassword());
    // Each entry pairs the words that complete the sentence with a call that must fail. The calls
    // sit in lambdas so that each one runs inside the loop, next to its own checks.
    const std::pair<const char*, std::function<AuthFailure()>> cases[] = {
        {"entrar na conta", [&] { return failureOf(local.signIn("a@b.co", "x")); }},
        {"criar uma conta", [&] { return failureOf(local.signUp("a@b.co", "x")); }},
        {"confirmar o e-mail", [&] { return failureOf(local.confirmSignUpCode("a@b.co", "1")); }},
        {"reenviar o código de confirmação", [&] { return failureOf(local.resendSignUpCode("a@b.co")); }},
        {"redefinir a senha", [&] { return failureOf(local.sendPasswordReset("a@b.co")); }},
        {"alterar a senha", [&] { return failureOf(local.updatePassword("x")); }},
        {"entrar com o Google", [&] { return failureOf(local.signInWithGoogle()); }},
        {"criar uma família", [&] { return failureOf(local.createFamily("F")); }},
        {"convidar um dependente", [&] { return failureOf(local.createInvite("Bia", "f1")); }},
        {"excluir a conta", [&] { return failureOf(local.deleteAccount("x")); }},
    };
    for (const auto& [words, run] : cases) {
        const AuthFailure failure = run();
        EXPECT_EQ(failure.code(), std::optional<QString>("offline")) << words;
        // The sentence is the same for all the actions apart from the words in the middle: "entrar
        // na conta" gives "Para entrar na conta é preciso estar conectado à internet…".
        EXPECT_EQ(failure.message(), QStringLiteral("Para ") + QString::fromUtf8(words) +
                                         QStringLiteral(" é preciso estar conectado à internet. Suas regras continuam "
                                                        "valendo neste aparelho."));
    }
    EXPECT_EQ(failureOf(local.signIn("a@b.co", "x")).toString(),
              QStringLiteral("AuthFailure(offline): Para entrar na conta é preciso estar conectado à internet. Suas "
                             "regras continuam valendo neste aparelho."));
    // The refusals are made locally: after all the calls above the server has not seen a single
    // request.
    EXPECT_TRUE(server.http().requests().isEmpty());

    std::vector<std::optional<backend::AuthSession>> sessions;
    auto listening = local.sessionChanges().listen([&](const auto& session) { sessions.push_back(session); });
    // In local mode listening is enough to receive one entry, and it is empty, so a listener
    // learns at once that nobody is signed in.
    ASSERT_EQ(sessions.size(), 1u);
    EXPECT_FALSE(sessions[0]);

    // Signing out has local work to do even without a backend: the stored family must go.
    await(database->putSetting("family.id", "f1"));
    await(local.signOut());
    EXPECT_FALSE(setting("family.id"));
    EXPECT_FALSE(await(local.refreshProfile()));
}

TEST_F(AuthServiceTest, SignInSendsTheNormalisedEmailAndCachesTheProfile) {
    std::vector<std::optional<backend::AuthSession>> sessions;
    auto listening = auth->sessionChanges().listen([&](const auto& session) { sessions.push_back(session); });
    // Spaces and capitals are there on purpose. The address must reach the server trimmed and in
    // lower case, while the password goes as typed.
    auto user = await(auth->signIn("  Ana@Example.COM ", "secret1"));
    EXPECT_EQ(user.id, anaId);
    // value(0) yields an empty request when none was recorded, so a missing call shows up as a
    // failed comparison and not as an index out of range.
    EXPECT_EQ(server.http().requests("POST", "/auth/v1/token").value(0).body,
              QByteArray(R"({"email":"ana@example.com","password":"secret1"})"));
    EXPECT_TRUE(auth->isSignedIn());
    // The listener was added before the sign-in, yet the single entry is the new session. Unlike
    // local mode, no empty entry comes first.
    ASSERT_EQ(sessions.size(), 1u);
    EXPECT_EQ(sessions[0]->user.id, anaId);
    const auto profile = await(family_cache::profile(*database, anaId));
    ASSERT_TRUE(profile);
    EXPECT_EQ(profile->email, "ana@example.com");
    EXPECT_EQ(profile->displayName, std::optional<QString>("Ana"));
    // Nobody gave a locale for Ana, so this is the default used when the account has none.
    EXPECT_EQ(profile->locale, "pt-BR");

    // The backend's profile row refreshes the cache.
    server.setTable("profiles", json::array({{{"id", anaId.toStdString()}, {"email", "ana@example.com"},
                                              {"display_name", "Ana Lima"}, {"locale", "en"}}}));
    const auto refreshed = await(auth->refreshProfile());
    ASSERT_TRUE(refreshed);
    EXPECT_EQ(refreshed->displayName, std::optional<QString>("Ana Lima"));
    EXPECT_EQ(refreshed->locale, "en");

    // Made while Ana is signed in; the failure carries both the translated sentence for the screen
    // and the backend's own code for the program.
    const auto wrong = failureOf(auth->signIn("ana@example.com", "wrong"));
    EXPECT_EQ(wrong.message(), "E-mail ou senha incorretos.");
    EXPECT_EQ(wrong.code(), std::optional<QString>("invalid_credentials"));
}

TEST(AuthTranslation, AuthenticationErrorsBecomeTheirPortugueseMessages) {
    struct Case {
        // A null pointer stands for an error that came without a code, which forces the
        // translation to work from the message.
        const char* code;
        const char* message;
        int status;
        const char* expected;
        const char* expectedCode;
        int retryAfter;  // -1: none
    };
    // A known code decides even when the message says nothing ("x"). The e-mail limit also reads
    // the message: "after 37 seconds" gives the sentence with 37 and a retry delay of 37 seconds,
    // and without a number it gives the general sentence and no delay. An unknown code is kept as
    // the code while the message picks the sentence. Text that matches nothing passes through, as
    // does a number of seconds too large to convert, which also sets no delay.
    const Case cases[] = {
        {"over_email_send_rate_limit", "For security purposes, you can only request this after 37 seconds.", 429,
         "Aguarde 37 segundos antes de pedir outro e-mail.", "over_email_send_rate_limit", 37},
        {"over_email_send_rate_limit", "Email rate limit exceeded", 429,
         "Muitos pedidos seguidos. Aguarde um instante e tente de novo.", "over_email_send_rate_limit", -1},
        {"otp_expired", "Token has expired or is invalid", 403,
         "Código incorreto ou vencido. Confira os dígitos ou peça outro código.", "otp_expired", -1},
        {"otp_disabled", "x", 422, "A confirmação por código não está ligada neste servidor.", "otp_disabled", -1},
        {"email_exists", "x", 422,
         "Já existe uma conta com este e-mail. Entre, ou confirme o e-mail se ainda não confirmou.", "email_exists", -1},
        {"email_not_confirmed", "x", 400, "Confirme o e-mail antes de entrar. Use o código que enviamos.",
         "email_not_confirmed", -1},
        {"weak_password", "x", 422, "A senha é curta demais. Use pelo menos 6 caracteres.", "weak_password", -1},
        {"validation_failed", "x", 400, "Confira o e-mail e o código digitados.", "validation_failed", -1},
        // Without a known code, by the message; the code falls back to the status.
        {nullptr, "Request this after 1 second", 429, "Aguarde 1 segundos antes de pedir outro e-mail.", "429", 1},
        {nullptr, "Token has expired", 403, "Código incorreto ou vencido. Confira os dígitos ou peça outro código.", "403", -1},
        {nullptr, "Invalid login credentials", 400, "E-mail ou senha incorretos.", "400", -1},
        {nullptr, "User already registered", 422, "Já existe uma conta com este e-mail.", "422", -1},
        {nullptr, "Email not confirmed", 400, "Confirme o e-mail antes de entrar. Verifique sua caixa de entrada.", "400", -1},
        {nullptr, "Password should be at least 6 characters", 422, "A senha é curta demais. Use pelo menos 6 caracteres.", "422", -1},
        {"unexpected", "Too many requests", 429, "Muitas tentativas seguidas. Aguarde um minuto e tente de novo.", "unexpected", -1},
        {nullptr, "Unsupported provider: provider is not enabled", 400,
         "O login com Google ainda não está configurado neste servidor.", "400", -1},
        {nullptr, "Something else", 500, "Something else", "500", -1},
        {nullptr, "after 99999999999999999999999 seconds", 429, "after 99999999999999999999999 seconds", "429", -1},
    };
    for (const auto& c : cases) {
        // The status is passed along because it becomes the failure's code when there is none: 403
        // is reported as "403".
        const AuthError error(QString::fromUtf8(c.message), c.code ? std::optional<QString>(c.code) : std::nullopt, c.status);
        const AuthFailure failure = AuthService::failureFrom(error);
        EXPECT_EQ(failure.message(), QString::fromUtf8(c.expected)) << c.message;
        EXPECT_EQ(failure.code(), std::optional<QString>(c.expectedCode)) << c.message;
        if (c.retryAfter < 0) EXPECT_FALSE(failure.retryAfter()) << c.message;
        else EXPECT_EQ(failure.retryAfter(), std::chrono::seconds(c.retryAfter)) << c.message;
    }
}

TEST_F(AuthServiceTest, TableAndTransportFailuresAreToldApart) {
    struct Case {
        const char* code;
        const char* message;
        const char* expected;
    };
    // Four rows share P0001 and end in four different sentences, so there the text decides. The
    // permission sentence is reached either by code 42501 or, with an empty code, by the row-level
    // security wording. An unrecognised pair keeps its own message.
    const Case cases[] = {
        {"P0001", "Código de convite inválido", "Código de convite inválido. Confira as letras e tente de novo."},
        {"P0001", "convite expirado", "Este convite expirou. Peça um novo ao responsável."},
        {"P0001", "Apenas o responsável pode convidar", "Só o responsável pela família pode convidar membros."},
        {"P0001", "não autenticado", "Sua sessão expirou. Entre novamente."},
        {"42501", "permission denied", "Você não tem permissão para esta ação nesta família."},
        {"", "new row violates row-level security policy", "Você não tem permissão para esta ação nesta família."},
        {"XX000", "outra coisa", "outra coisa"},
    };
    // The normal answer sits behind the scripted ones: each scripted error serves one call of the
    // loop, and the last call of the test gets ABC123.
    server.setRpc("create_invite", [](const json&) { return local_backend::BackendServer::rpcResult("ABC123"); });
    for (const auto& c : cases) {
        server.scriptNext("POST", "/rest/v1/rpc/create_invite",
                          local_backend::BackendServer::restError(400, QString::fromUtf8(c.code), QString::fromUtf8(c.message)));
        const auto failure = failureOf(auth->createInvite("Bia", "f1"));
        EXPECT_EQ(failure.message(), QString::fromUtf8(c.expected)) << c.message;
        // An empty code must come out as no code at all, not as an empty string.
        EXPECT_EQ(failure.code(), *c.code ? std::optional<QString>(c.code) : std::nullopt) << c.message;
    }
    // The connection breaks in the middle of the answer, so there is no backend error to
    // translate. The failure names its kind in the text and has no code. It is spent on this one
    // call, since the next invite succeeds.
    server.http().setFault("POST", "/rest/v1/rpc/create_invite", local_backend::HttpFault::CutMidBody, 1);
    const auto lost = failureOf(auth->createInvite("Bia", "f1"));
    EXPECT_EQ(lost.message(), "Não foi possível falar com o servidor agora. Tente de novo em instantes. (NetworkError)");
    EXPECT_FALSE(lost.code());

    EXPECT_EQ(await(auth->createInvite("  Bia  ", "f1")), "ABC123");
    // The name arrives trimmed, and the service adds the role itself, as the caller passes just a
    // name and a family.
    EXPECT_EQ(server.rpcCalls("create_invite").last(),
              json({{"p_family_id", "f1"}, {"p_display_name", "Bia"}, {"p_role", "dependent"}}));
}

TEST_F(AuthServiceTest, SignUpWaitsForTheEmailCodeAndTheCodeSignsIn) {
    server.setConfirmationRequired(true);
    // The account does exist after this call. It is reported as a failure because there is no
    // session yet, and the code confirmation_required lets a caller tell that from a real refusal.
    const auto pending = failureOf(auth->signUp(" Bia@Example.com", "secret2"));
    EXPECT_EQ(pending.code(), std::optional<QString>("confirmation_required"));
    EXPECT_EQ(pending.message(), "Conta criada. Confirme o e-mail que enviamos para poder entrar.");
    const auto body = json::parse(server.http().requests("POST", "/auth/v1/signup").value(0).body.toStdString());
    EXPECT_EQ(body["email"], "bia@example.com");
    EXPECT_EQ(body["data"], json({{"locale", "pt-BR"}}));
    EXPECT_FALSE(auth->isSignedIn());

    const auto wrongCode = failureOf(auth->confirmSignUpCode("bia@example.com", "000000"));
    EXPECT_EQ(wrongCode.message(), "Código incorreto ou vencido. Confira os dígitos ou peça outro código.");

    await(auth->resendSignUpCode("BIA@example.com"));
    EXPECT_EQ(server.http().requests("POST", "/auth/v1/resend").value(0).body,
              QByteArray(R"({"email":"bia@example.com","type":"signup"})"));
    // Read after the resend, so it is the latest code for this address.
    const QString code = server.lastOtp("bia@example.com");
    // Spaces and a line break, as left by pasting, must not reach the server: the token checked
    // below is the bare code.
    auto user = await(auth->confirmSignUpCode("bia@example.com", "  " + code + "\n"));
    EXPECT_EQ(user.email, std::optional<QString>("bia@example.com"));
    EXPECT_TRUE(auth->isSignedIn());
    // The last request is the one that counts, because the wrong code above already made a verify
    // request.
    const auto verify = json::parse(server.http().requests("POST", "/auth/v1/verify").last().body.toStdString());
    EXPECT_EQ(verify, json({{"type", "signup"}, {"email", "bia@example.com"}, {"token", code.toStdString()}}));
    const auto profile = await(family_cache::profile(*database, user.id));
    ASSERT_TRUE(profile);
    EXPECT_EQ(profile->locale, "pt-BR");

    const auto taken = failureOf(auth->signUp("bia@example.com", "secret2"));
    EXPECT_EQ(taken.message(), "Já existe uma conta com este e-mail. Entre, ou confirme o e-mail se ainda não confirmou.");
}

TEST_F(AuthServiceTest, TheConfirmationLinkSignsInThroughItsCode) {
    server.setConfirmationRequired(true);
    // Sign-up ends in confirmation_required here, and an exception nobody catches would end the
    // test, so it is caught and dropped.
    failureOf(auth->signUp("bia@example.com", "secret2"));
    const QUrl back = followEmailLink(server, QStringLiteral("bia@example.com"));
    EXPECT_TRUE(QUrlQuery(back.query()).hasQueryItem("code"));
    int recoveries = 0;
    auto listening = auth->passwordRecoveryRequests().listen([&](bool) { ++recoveries; });
    await(auth->handleAuthLink(back));
    // A sign-up confirmation is a sign-in, not a password reset.
    EXPECT_EQ(recoveries, 0);
    ASSERT_TRUE(auth->currentUser());
    EXPECT_EQ(auth->currentUser()->email, std::optional<QString>("bia@example.com"));

    // An expired link has no code and carries its error after the #, not in the query. The handler
    // must read it there and give the same sentence as for a mistyped code.
    const QUrl expired("murvello://auth-callback#error=access_denied&error_code=otp_expired"
                       "&error_description=Email+link+is+invalid+or+has+expired");
    EXPECT_EQ(failureOf(auth->handleAuthLink(expired)).message(),
              "Código incorreto ou vencido. Confira os dígitos ou peça outro código.");
}

TEST_F(AuthServiceTest, PasswordResetLinkAnnouncesRecoveryAndTheNewPasswordIsSent) {
    int recoveries = 0;
    auto listening = auth->passwordRecoveryRequests().listen([&](bool) { ++recoveries; });
    await(auth->sendPasswordReset(" ANA@example.com "));
    const auto recover = json::parse(server.http().requests("POST", "/auth/v1/recover").value(0).body.toStdString());
    EXPECT_EQ(recover["email"], "ana@example.com");
    // The service leaves the return address out of the request body.
    EXPECT_FALSE(recover.contains("redirect_to"));

    // The link is cut down before use, and the next line makes sure the code survived. The service
    // then has to recognise the reset without the rest of the link.
    const QUrl back = codeOnly(followEmailLink(server, QStringLiteral("ana@example.com")));
    ASSERT_TRUE(QUrlQuery(back.query()).hasQueryItem(QStringLiteral("code")));
    await(auth->handleAuthLink(back));
    // Compare the confirmation link, which also carries a code but must leave this count at zero.
    EXPECT_EQ(recoveries, 1);

    // Needs the session that the link has just opened; Ana never signed in with her old password
    // in this test.
    await(auth->updatePassword("newsecret"));
    const auto put = server.http().requests("PUT", "/auth/v1/user").value(0);
    EXPECT_EQ(put.body, QByteArray(R"({"password":"newsecret"})"));
    await(auth->signOut());
    // Signing in again shows that the backend really took the new password, beyond the request
    // having the right body.
    await(auth->signIn("ana@example.com", "newsecret"));
    EXPECT_EQ(failureOf(auth->updatePassword("123")).message(), "A senha é curta demais. Use pelo menos 6 caracteres.");
}

TEST_F(AuthServiceTest, SignOutEndsTheSessionAndWipesTheAccountCaches) {
    await(auth->signIn("ana@example.com", "secret1"));
    await(database->putSetting("family.id", "f1"));
    await(database->putSetting("member.id", "m1"));
    await(database->putSetting("ui.device_role", "resp"));
    // The backend refuses the sign-out. The local part must be carried out all the same, or a
    // server error would leave the person signed in on the device.
    server.http().setFault("POST", "/auth/v1/logout", local_backend::HttpFault::ServerError);
    await(auth->signOut());
    // One attempt and no retry after the error.
    EXPECT_EQ(server.http().requests("POST", "/auth/v1/logout").size(), 1);
    EXPECT_FALSE(auth->isSignedIn());
    EXPECT_FALSE(secrets->read("backend.session"));
    EXPECT_FALSE(setting("family.id"));
    EXPECT_FALSE(setting("member.id"));
    EXPECT_FALSE(await(family_cache::profile(*database, anaId)));
    // The role belongs to the device and not to the account, so it outlives the sign-out that
    // removes the family, the member and the profile.
    EXPECT_EQ(setting("ui.device_role"), std::optional<QString>("resp"));
}

TEST_F(AuthServiceTest, AccountDeletionOutcomes) {
    await(auth->signIn("ana@example.com", "secret1"));
    int calls = 0;
    // Served in order, one for each of the four deletions below. The index is not checked against
    // the size, so a further call must not reach this handler; it is replaced before the fifth.
    std::vector<local_backend::HttpResponse> answers{
        local_backend::BackendServer::restError(400, "22023", "prova não confere"),
        local_backend::BackendServer::restError(400, "22023", "prova não confere"),
        local_backend::BackendServer::restError(400, "55000", "dispositivos supervisionados", "2"),
        local_backend::BackendServer::restError(400, "55000", "dispositivos supervisionados", "muitos"),
    };
    server.setRpc("delete_account", [&](const json&) { return answers[static_cast<std::size_t>(calls++)]; });

    const auto password = failureOf(auth->deleteAccount("errada"));
    EXPECT_EQ(password.message(), "Senha incorreta.");
    EXPECT_EQ(password.code(), std::optional<QString>("delete_proof_failed"));
    // The server's answer is the same as for the call above. The difference is what was typed: an
    // e-mail address as proof gets the sentence about the e-mail, anything like "errada" the one
    // about the password.
    EXPECT_EQ(failureOf(auth->deleteAccount("outra@example.com")).message(),
              "O e-mail digitado não confere com o desta conta.");
    // The count comes from the detail of the error: "2" gives 2, and "muitos" in the next answer
    // is not a number and gives 0, while the refusal itself stays the same.
    EXPECT_EQ(failureAs<AccountDeletionRefused>(auth->deleteAccount("secret1")).supervisedDevices(), 2);
    EXPECT_EQ(failureAs<AccountDeletionRefused>(auth->deleteAccount("secret1")).supervisedDevices(), 0);
    // All four refusals left the account in place, so the session must stay too.
    EXPECT_TRUE(auth->isSignedIn());
    EXPECT_EQ(server.rpcCalls("delete_account").first(), json({{"p_prova", "errada"}}));

    // Any other failure signs out, then passes on unchanged.
    server.setRpc("delete_account", [](const json&) {
        return local_backend::BackendServer::restError(500, "XX000", "falhou");
    });
    // Caught as the backend's own error type: this failure is neither translated nor wrapped.
    const auto other = failureAs<backend::RestError>(auth->deleteAccount("secret1"));
    EXPECT_EQ(other.code(), "XX000");
    EXPECT_FALSE(auth->isSignedIn());

    // The failure above ended the session, so the successful deletion needs a new sign-in.
    await(auth->signIn("ana@example.com", "secret1"));
    await(database->putSetting("family.id", "f1"));
    server.setRpc("delete_account", [](const json&) { return local_backend::HttpResponse::text(204, {}); });
    await(auth->deleteAccount("secret1"));
    EXPECT_FALSE(auth->isSignedIn());
    EXPECT_FALSE(setting("family.id"));
}

TEST_F(AuthServiceTest, CreatingAFamilyStoresItsIdAndTheMembership) {
    await(auth->signIn("ana@example.com", "secret1"));
    // The rows appear when the family is created, as on a real backend, so the membership can be
    // found only by a lookup made after the call. Both rows belong to Ana and the wrong family
    // comes first; without the family filter, a lookup limited to one row would pick m-other.
    server.setRpc("create_family", [this](const json&) {
        server.setTable("family_members", json::array({
            {{"id", "m-other"}, {"family_id", "f9"}, {"user_id", anaId.toStdString()}},
            {{"id", "m-ana"}, {"family_id", "f1"}, {"user_id", anaId.toStdString()}},
        }));
        return local_backend::BackendServer::rpcResult("f1");
    });
    EXPECT_EQ(await(auth->createFamily("  Família Silva ")), "f1");
    EXPECT_EQ(server.rpcCalls("create_family").value(0), json({{"p_name", "Família Silva"}}));
    EXPECT_EQ(setting("family.id"), std::optional<QString>("f1"));
    EXPECT_EQ(setting("member.id"), std::optional<QString>("m-ana"));
    const auto lookup = server.http().requests("GET", "/rest/v1/family_members").value(0);
    EXPECT_EQ(lookup.query.toString(QUrl::FullyDecoded),
              "select=id&family_id=eq.f1&user_id=eq." + anaId + "&limit=1");

    // A failed lookup stores the family and nothing else.
    server.http().setFault("GET", "/rest/v1/family_members", local_backend::HttpFault::ServerError);
    server.setRpc("create_family", [](const json&) { return local_backend::BackendServer::rpcResult("f2"); });
    // Removes m-ana left by the first family, so that the last check sees just what the second
    // call stores.
    await(database->removeSetting("member.id"));
    // The family was created on the server, so its id is returned and stored even though the
    // membership could not be read.
    EXPECT_EQ(await(auth->createFamily("Outra")), "f2");
    EXPECT_EQ(setting("family.id"), std::optional<QString>("f2"));
    EXPECT_FALSE(setting("member.id"));
}

// Adds the approving Google user and a local copy of the options, so that tests can compare the
// ports in the addresses with the ones they set.
class GoogleSignInTest : public AuthServiceTest {
protected:
    void SetUp() override {
        AuthServiceTest::SetUp();
        server.setOAuthUser("gil@example.com");
        // The project allows the loopback pages; these tests move them to free ports.
        server.setRedirectAllowList({"http://localhost:*/auth/callback**"});
    }
    quint16 firstPort() const { return google.firstPort; }
    // Changing google alone does not reach the service. A test edits the copy and then passes it
    // here, before it starts the sign-in.
    void useOptions(AuthService::GoogleOptions options) {
        google = options;
        auth->setGoogleOptions(options);
    }
    // The wait is 300000 ms, five minutes, so a test that ends quickly did not end by running out
    // of time.
    AuthService::GoogleOptions google{freePort(), freePort(), std::chrono::milliseconds(300000)};
};

TEST_F(GoogleSignInTest, TheBrowserCallbackSignsInAndTheServerCloses) {
    useOptions(google);
    // The icon request reaches the same loopback server first. It must get a 404 and leave the
    // wait open for the real callback.
    browser->act = FakeBrowser::Act::faviconThenApprove;
    await(auth->signInWithGoogle());
    ASSERT_TRUE(auth->currentUser());
    EXPECT_EQ(auth->currentUser()->email, std::optional<QString>("gil@example.com"));
    // This account came from Google alone, so there is no password to ask for.
    EXPECT_FALSE(auth->hasPassword());

    const QUrl redirect(QUrlQuery(browser->opened.query()).queryItemValue("redirect_to", QUrl::FullyDecoded));
    EXPECT_EQ(redirect.scheme(), "http");
    EXPECT_EQ(redirect.host(), "localhost");
    // With the first port free, the second is not used.
    EXPECT_EQ(redirect.port(), firstPort());
    EXPECT_EQ(redirect.path(), "/auth/callback");
    EXPECT_EQ(QUrlQuery(browser->opened.query()).queryItemValue("provider"), "google");

    // The sign-in may end before the browser has finished reading its page, so the test waits for
    // both replies before looking at them.
    ASSERT_TRUE(eventually([&] { return browser->pages.size() == 2; }));
    EXPECT_EQ(browser->pages[0], std::make_pair(QString("/favicon.ico"), 404));
    EXPECT_EQ(browser->pages[1], std::make_pair(QString("/auth/callback"), 200));
    EXPECT_TRUE(browser->bodies[1].contains("<title>Pronto — volte ao Murvello</title>"));
    // The port must be given back once the sign-in is over, or the next attempt could not listen
    // on it.
    EXPECT_TRUE(portIsFree(firstPort()));
    const auto profile = await(family_cache::profile(*database, auth->currentUser()->id));
    ASSERT_TRUE(profile);
    EXPECT_EQ(profile->displayName, std::optional<QString>("Google User"));
}

TEST_F(GoogleSignInTest, ACallbackWithoutCodeIsACancel) {
    useOptions(google);
    browser->act = FakeBrowser::Act::cancel;
    const auto failure = failureOf(auth->signInWithGoogle());
    EXPECT_EQ(failure.code(), std::optional<QString>("oauth_cancelled"));
    EXPECT_EQ(failure.message(), "O login com Google foi cancelado.");
    ASSERT_TRUE(eventually([&] { return browser->pages.size() == 1; }));
    // The page is served normally with status 200; it is the text that tells the person the
    // sign-in failed.
    EXPECT_EQ(browser->pages[0].second, 200);
    EXPECT_TRUE(browser->bodies[0].contains("<h1>Não foi possível entrar</h1>"));
    EXPECT_TRUE(portIsFree(firstPort()));
    EXPECT_FALSE(auth->isSignedIn());
}

TEST_F(GoogleSignInTest, NoCallbackInTimeEndsTheWait) {
    // Cuts five minutes to 200 ms so that the timeout is reached within the test.
    google.wait = std::chrono::milliseconds(200);
    useOptions(google);
    // The browser still reports that it opened, so the service has no sign of trouble except the
    // silence.
    browser->act = FakeBrowser::Act::ignore;
    const auto failure = failureOf(auth->signInWithGoogle());
    EXPECT_EQ(failure.code(), std::optional<QString>("oauth_timeout"));
    EXPECT_EQ(failure.message(), "O tempo para concluir o login com Google esgotou. Tente de novo.");
    EXPECT_TRUE(portIsFree(firstPort()));
}

TEST_F(GoogleSignInTest, ACallbackWithAnotherStateEndsNothing) {
    useOptions(google);
    browser->act = FakeBrowser::Act::wrongStateThenApprove;
    await(auth->signInWithGoogle());
    ASSERT_TRUE(eventually([&] { return browser->pages.size() == 2; }));
    // The mismatched callback is answered with 400 and the service goes on listening; the proper
    // callback then completes the same sign-in.
    EXPECT_EQ(browser->pages[0].second, 400);
    EXPECT_TRUE(auth->isSignedIn());
    // Only our code was exchanged.
    const auto exchanges = server.http().requests("POST", "/auth/v1/token");
    ASSERT_EQ(exchanges.size(), 1);
    EXPECT_FALSE(exchanges[0].body.contains("attacker-code"));
}

TEST_F(GoogleSignInTest, ABusyFirstPortMovesToTheSecond) {
    QTcpServer busy;
    // Port 0 lets the system choose a free port, and the listener keeps it taken until the end of
    // the test.
    ASSERT_TRUE(busy.listen(QHostAddress::LocalHost, 0));
    google.firstPort = busy.serverPort();
    useOptions(google);
    await(auth->signInWithGoogle());
    const QUrl redirect(QUrlQuery(browser->opened.query()).queryItemValue("redirect_to", QUrl::FullyDecoded));
    // The address sent to the backend must name the port actually in use, or the browser would
    // return to the busy one.
    EXPECT_EQ(redirect.port(), google.secondPort);
    EXPECT_TRUE(auth->isSignedIn());

    // The first port is still held by the other listener, so from here both are taken and the
    // service has nowhere to listen.
    QTcpServer alsoBusy;
    ASSERT_TRUE(alsoBusy.listen(QHostAddress::LocalHost, 0));
    google.secondPort = alsoBusy.serverPort();
    useOptions(google);
    const auto failure = failureOf(auth->signInWithGoogle());
    EXPECT_EQ(failure.code(), std::optional<QString>("oauth_port_unavailable"));
    // The sentence names 43117 and 43118 whatever ports were set: the text is fixed, and this test
    // uses different ones.
    EXPECT_TRUE(failure.message().startsWith("Não foi possível abrir uma porta local (43117 ou 43118)"));
}

TEST_F(GoogleSignInTest, NoBrowserNoProviderAreReported) {
    useOptions(google);
    browser->available = false;
    // By then the service is already listening. It must stop on the false result and close the
    // port instead of waiting five minutes for a callback.
    const auto noBrowser = failureOf(auth->signInWithGoogle());
    EXPECT_EQ(noBrowser.code(), std::optional<QString>("oauth_browser_unavailable"));
    EXPECT_EQ(noBrowser.message(), "Não foi possível abrir o navegador para entrar com o Google.");
    EXPECT_TRUE(portIsFree(firstPort()));
}

TEST(AuthServiceStatics, EmailsAndCallbacks) {
    EXPECT_EQ(AuthService::normalizeEmail("  Ana.Lima@Example.COM \n"), "ana.lima@example.com");
    // Outer spaces and capitals do not make an address invalid. An inner space, a missing dot in
    // the domain, a one-letter ending or nothing before the @ does.
    const std::pair<const char*, bool> emails[] = {
        {"ana.lima+tag@mail-server.com.br", true}, {" ANA@EXAMPLE.COM ", true}, {"ana@example.c", false},
        {"ana lima@example.com", false},           {"ana@examplecom", false},   {"@example.com", false},
    };
    for (const auto& [email, valid] : emails) EXPECT_EQ(AuthService::isValidEmail(email), valid) << email;

    // The path alone decides whether a request is the callback, and the code is reported
    // separately. A callback without one is the cancel case, and the path must match as a whole,
    // so /auth/callback/x is not one. The state plays no part here.
    auto callback = AuthService::classifyLoopbackCallback(QUrl("http://localhost:43117/auth/callback?code=abc"));
    EXPECT_TRUE(callback.isCallback);
    EXPECT_EQ(callback.code, std::optional<QString>("abc"));
    auto cancel = AuthService::classifyLoopbackCallback(QUrl("http://localhost:43117/auth/callback?error=x"));
    EXPECT_TRUE(cancel.isCallback);
    EXPECT_FALSE(cancel.code);
    EXPECT_FALSE(AuthService::classifyLoopbackCallback(QUrl("http://localhost:43117/favicon.ico")).isCallback);
    EXPECT_FALSE(AuthService::classifyLoopbackCallback(QUrl("http://localhost:43117/auth/callback/x?code=1")).isCallback);

    // The flag picks the success or the failure text. The language and the character set are
    // declared because the page is in Portuguese with accents.
    const QByteArray page = AuthService::oauthCallbackPage(true);
    EXPECT_TRUE(page.startsWith("<!DOCTYPE html>"));
    EXPECT_TRUE(page.contains("<html lang=\"pt-BR\">"));
    EXPECT_TRUE(page.contains("<meta charset=\"utf-8\">"));
    EXPECT_TRUE(page.contains("<p>Você já pode fechar esta aba e voltar ao aplicativo Murvello.</p>"));
    EXPECT_TRUE(AuthService::oauthCallbackPage(false).contains(
        "<p>Algo deu errado no login com Google. Volte ao aplicativo Murvello e tente novamente.</p>"));
}

TEST_F(AuthServiceTest, HasPasswordFollowsTheProvidersOfTheAccount) {
    // With nobody signed in the answer is yes, the same as in local mode.
    EXPECT_TRUE(auth->hasPassword());
    server.addUser("both@example.com", "secret1", json::object(), {{"providers", {"email", "google"}}});
    await(auth->signIn("both@example.com", "secret1"));
    EXPECT_TRUE(auth->hasPassword());
    // Here the providers are a single string and not a list, and the account must still count as
    // having a password. The sign-in replaces the earlier user without a sign-out in between.
    server.addUser("list@example.com", "secret1", json::object(), {{"providers", "email"}});
    await(auth->signIn("list@example.com", "secret1"));
    EXPECT_TRUE(auth->hasPassword());
}

}  // namespace
}  // namespace murvello::testing
