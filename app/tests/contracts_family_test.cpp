/*
 * Checks how the family and account contracts turn stored or received data into values and
 * messages. The common thread is tolerance: unfamiliar text, broken JSON or a missing name leads
 * to a fixed fallback instead of an exception. Most tests are tables of inputs and expected
 * results, with the input or case name printed on failure. The last one shows the opposite rule
 * for the repositories themselves, which have no fallback.
 */
#include <gtest/gtest.h>

#include <QDateTime>

#include "core/contracts/account_repository.h"
#include "core/contracts/account_values.h"
#include "core/contracts/family_repository.h"
#include "core/contracts/family_values.h"
#include "core/state/errors.h"

using namespace murvello;

namespace {
// A fixed moment in UTC, so the results do not depend on the clock or time zone of the machine.
const QDateTime kNow = QDateTime::fromString(QStringLiteral("2026-03-10T12:00:00Z"), Qt::ISODate);
}

TEST(ContractsFamily, HeartbeatTrustedAt) {
    // Offsets are seconds after kNow. A heartbeat may lie up to 300 seconds in the future, and 301
    // is too far ahead. Age does not count against it here: one from a day earlier is trusted, and
    // so is a device with no heartbeat at all.
    const std::pair<std::optional<qint64>, bool> cases[] = {
        {std::nullopt, true}, {-86400, true}, {0, true}, {300, true}, {301, false}, {86400, false},
    };
    for (const auto& [offset, expected] : cases) {
        DeviceView device;
        if (offset) device.lastHeartbeatAt = kNow.addSecs(*offset);
        EXPECT_EQ(device.heartbeatTrustedAt(kNow), expected) << offset.value_or(-1);
    }
}

TEST(ContractsFamily, TelemetryGateParse) {
    // Two kinds of failure are kept apart. Text that is not a known gate, such as "Open" with a
    // capital, gives unknown, while a value that is not text gives no gate at all. An object is
    // not searched for a gate inside it.
    const std::pair<nlohmann::json, std::optional<TelemetryGateView>> cases[] = {
        {"open", TelemetryGateView::open},
        {"no_credential", TelemetryGateView::noCredential},
        {"not_supervised", TelemetryGateView::notSupervised},
        {"no_usage_access", TelemetryGateView::noUsageAccess},
        {"no_supervised_consent", TelemetryGateView::noSupervisedConsent},
        {"Open", TelemetryGateView::unknown},
        {"", TelemetryGateView::unknown},
        {42, std::nullopt},
        {nullptr, std::nullopt},
        {true, std::nullopt},
        {nlohmann::json::object({{"gate", "open"}}), std::nullopt},
    };
    for (const auto& [value, expected] : cases) {
        EXPECT_EQ(parseTelemetryGate(value), expected) << value.dump();
    }
}

TEST(ContractsFamily, PlaceholderDevice) {
    // Only the id comes from the caller. Times and rule set version stay empty, and the inactive
    // status carries a reason that can be shown as it is.
    const auto view = DeviceView::placeholder(QStringLiteral("dev-9"));
    EXPECT_EQ(view.id, QStringLiteral("dev-9"));
    EXPECT_EQ(view.name, QStringLiteral("Aparelho"));
    EXPECT_EQ(view.platform, RulePlatform::android);
    EXPECT_EQ(view.enforcementStatus, EnforcementStatus::inactive);
    EXPECT_EQ(view.reasons, QStringList{QStringLiteral("Este aparelho ainda não sincronizou.")});
    EXPECT_FALSE(view.lastHeartbeatAt);
    EXPECT_FALSE(view.activeRuleSetVersion);
    EXPECT_FALSE(view.revokedAt);
}

TEST(ContractsFamily, DevicePlatformFallsBackToAndroid) {
    EXPECT_EQ(devicePlatformFromText(QStringLiteral("windows")), RulePlatform::windows);
    EXPECT_EQ(devicePlatformFromText(QStringLiteral("macos")), RulePlatform::macos);
    EXPECT_EQ(devicePlatformFromText(QStringLiteral("ios")), RulePlatform::ios);
    // Both a platform outside the list and a known one in other letter case end up as android, so
    // the result alone does not prove that the text said android.
    EXPECT_EQ(devicePlatformFromText(QStringLiteral("linux")), RulePlatform::android);
    EXPECT_EQ(devicePlatformFromText(QStringLiteral("Windows")), RulePlatform::android);
}

TEST(ContractsFamily, RuleSetSummaryFromStored) {
    struct Case {
        const char* name;
        std::optional<QString> storedName;
        const char* json;
        const char* mode;
        QString expectedName;
        qint64 expectedRules;
        RuleSetMode expectedMode;
    };
    // The rule count is the length of the "rules" array, whatever its elements are: [{},{}] gives
    // 2 and [1] gives 1. A document that cannot be parsed, is not an object or has no such array
    // counts 0 and keeps the stored name. Mode text is matched by exact case, so "Parental"
    // becomes personal.
    const Case cases[] = {
        {"named, two rules", QStringLiteral("Escola"), R"({"rules":[{},{}]})", "parental", QStringLiteral("Escola"), 2,
         RuleSetMode::parental},
        {"no name", std::nullopt, R"({"rules":[]})", "personal", QStringLiteral("Conjunto de regras"), 0,
         RuleSetMode::personal},
        {"unreadable document", QStringLiteral("X"), "{not json", "parental", QStringLiteral("X"), 0,
         RuleSetMode::parental},
        {"rules not an array", QStringLiteral("X"), R"({"rules":{}})", "personal", QStringLiteral("X"), 0,
         RuleSetMode::personal},
        {"document not an object", QStringLiteral("X"), "[1,2]", "personal", QStringLiteral("X"), 0,
         RuleSetMode::personal},
        {"other mode text", QStringLiteral("X"), R"({"rules":[1]})", "Parental", QStringLiteral("X"), 1,
         RuleSetMode::personal},
    };
    for (const auto& c : cases) {
        // Id and version come from their own arguments, so they survive an unreadable document.
        const auto view = RuleSetSummaryView::fromStored(QStringLiteral("rs-1"), c.storedName, 7,
                                                         QString::fromUtf8(c.json), QString::fromLatin1(c.mode));
        EXPECT_EQ(view.id, QStringLiteral("rs-1")) << c.name;
        EXPECT_EQ(view.name, c.expectedName) << c.name;
        EXPECT_EQ(view.version, 7) << c.name;
        EXPECT_EQ(view.ruleCount, c.expectedRules) << c.name;
        EXPECT_EQ(view.mode, c.expectedMode) << c.name;
    }
}

TEST(ContractsFamily, TamperDetailIsAlwaysAnObject) {
    EXPECT_EQ(TamperRecord::detailFromStored(QStringLiteral(R"({"outcome":"pin_rejected"})")),
              nlohmann::json({{"outcome", "pin_rejected"}}));
    // Valid JSON of another type and text that does not parse both become an empty object, so code
    // that reads the detail can look up keys without checking its type first.
    for (const char* stored : {"[]", "\"text\"", "12", "null", "", "{broken"}) {
        EXPECT_EQ(TamperRecord::detailFromStored(QString::fromLatin1(stored)), nlohmann::json::object()) << stored;
    }
}

TEST(ContractsAccount, DeletionRefusedTextForm) {
    const AccountDeletionRefused refused(2);
    EXPECT_EQ(refused.supervisedDevices(), 2);
    EXPECT_EQ(refused.toString(), QStringLiteral("AccountDeletionRefused(2)"));
    // The temporary lives until the end of the full expression, so the pointer from what() is
    // still valid while it is compared.
    EXPECT_STREQ(AccountDeletionRefused(0).what(), "AccountDeletionRefused(0)");
}

TEST(ContractsAccount, ProofAndOfflineMessages) {
    // The message follows from the form of what was typed: an e-mail address gets the text about
    // the address, other text the one about the password.
    EXPECT_EQ(deleteProofFailureMessage(QStringLiteral("hunter22")), QStringLiteral("Senha incorreta."));
    EXPECT_EQ(deleteProofFailureMessage(QStringLiteral("ana@example.com")),
              QStringLiteral("O e-mail digitado não confere com o desta conta."));
    // The action is placed after "Para" in the sentence, so callers pass a lower-case verb phrase
    // without a full stop.
    EXPECT_EQ(offlineActionMessage(QStringLiteral("excluir a conta")),
              QStringLiteral("Para excluir a conta é preciso estar conectado à internet. "
                             "Suas regras continuam valendo neste aparelho."));
    EXPECT_EQ(toString(AccountExitLock::supervisionado), QStringLiteral("supervisionado"));
}

TEST(ContractsFamily, HoldersNeedTheCompositionsOverride) {
    state::Scope scope;
    // Neither provider has a default. Code that reads one before the scope has an override gets
    // this exception and not an empty repository.
    EXPECT_THROW(scope.read(familyRepositoryProvider), NotProvidedError);
    EXPECT_THROW(scope.read(accountRepositoryProvider), NotProvidedError);
}
