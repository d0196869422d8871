/*
 * Tests the values the router decides from: a guardian status worked out of a session stream and
 * member rows, the change signal of the redirect inputs, the status text of the rail and the
 * destination lists of the shells. The status tests drive the holder by hand. A session, or the
 * current-user function, names a user, the holder then starts a row watch through Watches, and the
 * test calls the stored callbacks as if rows had arrived. Those callbacks exist only once the
 * watch has been started, so the user has to come first.
 */
#include <gtest/gtest.h>

#include "core/backend/auth_client.h"
#include "l10n/catalogue.h"
#include "navigation/destinations.h"
#include "navigation/router_inputs.h"

using namespace murvello;

namespace {

// Only the user id is filled in, as that is what the holder needs to choose a row watch.
backend::AuthSession sessionOf(const char* userId) {
    backend::AuthSession session;
    session.user.id = QString::fromLatin1(userId);
    return session;
}

CachedMember member(const char* role, const char* status) {
    CachedMember m;
    m.role = QString::fromLatin1(role);
    m.status = QString::fromLatin1(status);
    return m;
}

// Stands in for the source of member rows. fn() returns a lambda that captures `this`, so the
// object must stay in place and outlive the holder; the tests declare it before the holder for
// that reason.
struct Watches {
    struct Watch {
        std::function<void(const QList<CachedMember>&)> onRows;
        std::function<void(std::exception_ptr)> onError;
    };
    QHash<QString, Watch> byUser;
    // Counts calls rather than users: insert() overwrites an entry with the same id, so byUser
    // alone would hide a second watch for one user.
    int started = 0;

    SelfGuardianStatusHolder::MembershipWatch fn() {
        return [this](const QString& user, QObject*, std::function<void(const QList<CachedMember>&)> onRows,
                      std::function<void(std::exception_ptr)> onError) {
            ++started;
            byUser.insert(user, {std::move(onRows), std::move(onError)});
            // The int is a dummy token for the subscription to own. Releasing it leaves byUser
            // untouched, so the callbacks can still be called afterwards.
            return Subscription(std::make_shared<int>(0));
        };
    }
};

}  // namespace

TEST(NavInputs, SelfGuardianStatusFollowsTheSessionAndTheMemberRows) {
    StreamSource<std::optional<backend::AuthSession>> sessions;
    Watches watches;
    SelfGuardianStatusHolder holder(sessions.stream(), watches.fn());
    EXPECT_EQ(holder.status(), SelfGuardianStatus::unknown);  // nothing heard yet

    sessions.add(std::nullopt);
    EXPECT_EQ(holder.status(), SelfGuardianStatus::other);

    sessions.add(sessionOf("u1"));
    EXPECT_EQ(holder.status(), SelfGuardianStatus::unknown);  // rows loading
    // Neither row is enough: the guardian is only pending and the active member has another role.
    // Both conditions must hold in the same row.
    watches.byUser["u1"].onRows({member("guardian", "pending"), member("dependent", "active")});
    EXPECT_EQ(holder.status(), SelfGuardianStatus::other);
    // The row that counts comes second, so looking at the first row alone would give the wrong
    // answer.
    watches.byUser["u1"].onRows({member("dependent", "active"), member("guardian", "active")});
    EXPECT_EQ(holder.status(), SelfGuardianStatus::activeGuardian);

    // Another user: a stream of their own, while the first one's is kept.
    sessions.add(sessionOf("u2"));
    EXPECT_EQ(holder.status(), SelfGuardianStatus::unknown);
    // An error also ends the wait: the status settles on other instead of staying unknown.
    watches.byUser["u2"].onError(std::make_exception_ptr(std::runtime_error("disk")));
    EXPECT_EQ(holder.status(), SelfGuardianStatus::other);
    // No rows are sent for u1 this time, so the status comes from what its first watch delivered.
    // The count stays at 2, one watch for each user.
    sessions.add(sessionOf("u1"));
    EXPECT_EQ(holder.status(), SelfGuardianStatus::activeGuardian);
    EXPECT_EQ(watches.started, 2);
}

TEST(NavInputs, SelfGuardianStatusStartsFromTheCurrentUserWhenTheStreamOnlyAnnouncesChanges) {
    StreamSource<std::optional<backend::AuthSession>> sessions;
    Watches watches;
    // The third argument names the user at construction, so the watch for u1 exists before the
    // stream has emitted. Without it, byUser["u1"] would insert an empty entry, and calling its
    // onRows would throw std::bad_function_call.
    SelfGuardianStatusHolder holder(sessions.stream(), watches.fn(), [] { return std::optional<QString>("u1"); });
    EXPECT_TRUE(holder.hasSession());
    watches.byUser["u1"].onRows({member("guardian", "active")});
    EXPECT_EQ(holder.status(), SelfGuardianStatus::activeGuardian);
    sessions.add(std::nullopt);
    EXPECT_EQ(holder.status(), SelfGuardianStatus::other);
    EXPECT_FALSE(holder.hasSession());
}

// Signing out of an account that guards no family leaves the guardian status
// at "other": the sign-in state alone must still move the router.
TEST(NavInputs, SigningInOrOutIsAChangeOfItsOwn) {
    StreamSource<std::optional<backend::AuthSession>> sessions;
    Watches watches;
    auto self = std::make_shared<SelfGuardianStatusHolder>(sessions.stream(), watches.fn(),
                                                           [] { return std::optional<QString>("u1"); });
    watches.byUser["u1"].onRows({member("dependent", "active")});
    ASSERT_EQ(self->status(), SelfGuardianStatus::other);
    // The other four sources are null, so the changes counted below can come from the status
    // holder alone.
    LiveRedirectInputs inputs(nullptr, nullptr, nullptr, self, nullptr);
    int changes = 0;
    QObject::connect(&inputs, &RedirectInputsObject::changed, [&changes] { ++changes; });
    ASSERT_TRUE(inputs.current().signedIn);

    // The status is other both before and after, so the one change counted here is signedIn going
    // from true to false.
    sessions.add(std::nullopt);
    EXPECT_EQ(self->status(), SelfGuardianStatus::other);
    EXPECT_EQ(changes, 1);
    EXPECT_FALSE(inputs.current().signedIn);

    // The same session again is no change.
    sessions.add(std::nullopt);
    EXPECT_EQ(changes, 1);
    sessions.add(sessionOf("u1"));
    EXPECT_EQ(changes, 2);
    EXPECT_TRUE(inputs.current().signedIn);
}

TEST(NavInputs, FixedInputsAnnounceEachChange) {
    FixedRedirectInputs inputs;
    int changes = 0;
    QObject::connect(&inputs, &RedirectInputsObject::changed, [&changes] { ++changes; });
    // Values go in as strings through the property system and come out of current() as enums. A
    // misspelt property name would merely create a dynamic property, and the count of 3 would then
    // fall short.
    inputs.setProperty("deviceRole", QStringLiteral("resp"));
    inputs.setProperty("appliedMode", QStringLiteral("parental"));
    inputs.setProperty("selfGuardian", QStringLiteral("activeGuardian"));
    EXPECT_EQ(changes, 3);
    const RedirectInputs in = inputs.current();
    EXPECT_EQ(in.deviceRole, DeviceRole::resp);
    EXPECT_EQ(in.appliedMode, RuleSetMode::parental);
    EXPECT_EQ(in.selfGuardian, SelfGuardianStatus::activeGuardian);
}

TEST(NavInputs, RailProtectionStatusByStateAndCount) {
    const l10n::AppLocalizationsEn en;
    const l10n::AppLocalizationsPt pt;
    struct Case {
        const char* status;
        long long total;
        const l10n::AppLocalizations* texts;
        const char* title;
        const char* detail;
        const char* tone;
    };
    // The count picks the wording: 0 and 12 take the plural, 1 the singular. The degraded and
    // inactive texts carry no number, so their total of 3 must not show up, and an empty status
    // reads like inactive.
    const Case cases[] = {
        {"active", 0, &en, "Protection on", "System service running · 0 rules · offline-first", "positive"},
        {"active", 0, &pt, "Proteção ativa", "Serviço do sistema rodando · 0 regras · offline-first", "positive"},
        {"active", 1, &en, "Protection on", "System service running · 1 rule · offline-first", "positive"},
        {"active", 1, &pt, "Proteção ativa", "Serviço do sistema rodando · 1 regra · offline-first", "positive"},
        {"active", 12, &en, "Protection on", "System service running · 12 rules · offline-first", "positive"},
        {"degraded", 3, &pt, "Proteção parcial", "Parte da proteção caiu — veja os limites no Bloqueio", "caution"},
        {"inactive", 3, &en, "Protection off", "Nothing is being blocked on this computer", "neutral"},
        {"", 3, &pt, "Proteção desligada", "Nada está sendo bloqueado neste computador", "neutral"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.status) + " " + std::to_string(c.total) + " " + c.texts->localeName().toStdString());
        const RailStatusView view = railProtectionStatus(QString::fromLatin1(c.status), c.total, *c.texts);
        // Titles and details contain accents, a middle dot and a dash, so they are decoded as
        // UTF-8. Read as Latin-1, each byte of such a character would become a character of its
        // own.
        EXPECT_EQ(view.title, QString::fromUtf8(c.title));
        EXPECT_EQ(view.detail, QString::fromUtf8(c.detail));
        EXPECT_EQ(view.tone, QString::fromLatin1(c.tone));
    }
}

TEST(NavInputs, DestinationsPerShell) {
    const l10n::AppLocalizationsPt pt;
    const l10n::AppLocalizationsEn en;
    auto labels = [](const QList<AppDestination>& list) {
        QStringList out;
        for (const AppDestination& d : list) out.append(d.label);
        return out;
    };
    // Comparing whole lists fixes the order and the number of entries as well as the wording.
    EXPECT_EQ(labels(appDestinations(pt)), (QStringList{QStringLiteral("Início"), QStringLiteral("Bloqueio"),
                                                        QStringLiteral("Estatísticas"), QStringLiteral("Tarefas"),
                                                        QStringLiteral("Perfil")}));
    EXPECT_EQ(labels(guardianDestinations(en)),
              (QStringList{QStringLiteral("Home"), QStringLiteral("Blocking"), QStringLiteral("Alerts"),
                           QStringLiteral("Profile")}));
    EXPECT_EQ(labels(kidDestinations(pt)),
              (QStringList{QStringLiteral("Início"), QStringLiteral("Lições"), QStringLiteral("Jogos")}));
    QList<char32_t> glyphs;
    for (const AppDestination& d : appDestinations(en)) glyphs.append(d.glyph);
    EXPECT_EQ(glyphs, (QList<char32_t>{0xE0F5, 0xE10B, 0xE2A3, 0xE1D0, 0xE468}));
    // By the order checked above, index 1 and 2 are lessons and games for the child, and index 2
    // is alerts for the guardian.
    EXPECT_EQ(kidDestinations(en).at(1).glyph, 0xE234u);
    EXPECT_EQ(kidDestinations(en).at(2).glyph, 0xE0DFu);
    EXPECT_EQ(guardianDestinations(en).at(2).glyph, 0xE059u);
}
