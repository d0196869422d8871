/*
 * Checks the wording on the protection card and in its unlock failures without a service or a
 * window, by calling the text functions with made-up states. Two ways of choosing the language are
 * covered: the detail line and the unlock failures take a localisation object, while service
 * refusals and conditions follow the process-wide locale. A test that changes that locale has to
 * put it back to English, since later tests in the same process share it. The expected strings
 * also fix which rule wins when several could apply.
 */
#include <gtest/gtest.h>

#include "core/contracts/enforcement_models.h"
#include "features/protection/enforcement_texts.h"
#include "features/protection/protection_presentation.h"
#include "l10n/catalogue.h"
#include "l10n/l10n.h"

using namespace murvello;

namespace {

// The time left is handed in directly, so the credit's own date stays null and no clock is
// involved. Tests vary only the target and the remaining time.
CreditCountdown creditFor(RuleTarget target, std::chrono::milliseconds left) {
    CreditCountdown countdown;
    countdown.credit = ActiveCredit{QStringLiteral("c1"), std::move(target), QDateTime()};
    countdown.remaining = left;
    return countdown;
}

}  // namespace

TEST(ProtectionCardTexts, CreditMinutesRoundUpBetweenOneAndADay) {
    using std::chrono::milliseconds;
    using std::chrono::seconds;
    // Part seconds are dropped before minutes are rounded up: 60,900 ms counts as 60 s and gives
    // 1, while 61 s gives 2. The result is held between 1 and 1440, so 90,000 s, which is 1500
    // minutes, gives 1440, and zero or negative time still gives 1.
    const struct {
        milliseconds left;
        int minutes;
    } cases[] = {
        {seconds(30), 1},    {seconds(60), 1},          {seconds(61), 2},       {milliseconds(60'900), 1},
        {seconds(7200), 120}, {seconds(90'000), 1440}, {milliseconds(0), 1}, {milliseconds(-5000), 1},
    };
    for (const auto& c : cases) EXPECT_EQ(creditMinutesLeft(c.left), c.minutes) << c.left.count();
}

TEST(ProtectionCardTexts, DetailLineByFirstRuleThatApplies) {
    l10n::AppLocalizationsEn en;
    l10n::AppLocalizationsPt pt;
    const std::vector<CreditCountdown> none;
    // 61 seconds is just past a minute, so the detail line has to say 2 min, by the same rounding
    // up as above.
    const std::vector<CreditCountdown> running = {
        creditFor(AppTarget{RulePlatform::windows, QStringLiteral("game.exe"), std::nullopt}, std::chrono::seconds(61))};

    // The first two calls also pass three blocked apps and a running credit, to show that these
    // are ignored. An unsupported platform wins over everything, then protection that is off; only
    // after both do the app count and the open credit appear.
    EXPECT_EQ(protectionDetailLine(en, false, true, 3, running), "This platform doesn't block anything yet");
    EXPECT_EQ(protectionDetailLine(en, true, false, 3, running), "Nothing is being blocked at the moment.");
    // With no credit running the line ends in "no gaps". The counts 0, 1 and 3 each take a
    // different form in English.
    EXPECT_EQ(protectionDetailLine(en, true, true, 0, none), "No apps blocked · no gaps");
    EXPECT_EQ(protectionDetailLine(en, true, true, 1, none), "1 app blocked · no gaps");
    EXPECT_EQ(protectionDetailLine(en, true, true, 3, running), "3 apps blocked · game.exe open for 2 min");
    EXPECT_EQ(protectionDetailLine(pt, true, true, 0, none), "Nenhum aplicativo fora do ar · sem brecha");
    EXPECT_EQ(protectionDetailLine(pt, true, true, 2, running), "2 aplicativos fora do ar · game.exe liberado por 2 min");
}

TEST(ProtectionCardTexts, AppsBlockedAtAllTimesCountOnlyThisPlatformsPlainBlocks) {
    auto app = [](QString id, RulePlatform platform) {
        Rule rule;
        rule.id = id;
        rule.target = AppTarget{platform, id, std::nullopt};
        return rule;
    };
    Rule scheduled = app(QStringLiteral("b.exe"), RulePlatform::windows);
    // A default schedule with nothing filled in is enough: having a schedule at all means the app
    // is not blocked at all times.
    scheduled.schedule = Schedule{};
    Rule inMode = app(QStringLiteral("c.exe"), RulePlatform::windows);
    inMode.modeId = QStringLiteral("m1");
    const std::vector<Rule> rules = {app(QStringLiteral("a.exe"), RulePlatform::windows), scheduled, inMode,
                                     app(QStringLiteral("com.game"), RulePlatform::android)};
    // Only a.exe remains: b.exe has a schedule, c.exe belongs to a mode, and com.game is for
    // Android.
    EXPECT_EQ(appsBlockedAtAllTimes(rules, RulePlatform::windows), 1);
}

TEST(ProtectionCardTexts, CautionNoteOnlyWhenNotActiveAndWithoutBlankReasons) {
    // One real reason, one of spaces only and one null string. The last two must be dropped, or
    // the card would show empty caution lines.
    const QStringList reasons = {QStringLiteral("Serviço parado."), QStringLiteral("   "), QString()};
    // While the status is active no caution is shown, even when there are reasons to give.
    EXPECT_TRUE(protectionCautionLines(EnforcementStatus::active, reasons).isEmpty());
    EXPECT_EQ(protectionCautionLines(EnforcementStatus::degraded, reasons), QStringList{"Serviço parado."});
    EXPECT_EQ(protectionCautionLines(EnforcementStatus::inactive, reasons), QStringList{"Serviço parado."});
    EXPECT_TRUE(protectionCautionLines(EnforcementStatus::inactive, {QStringLiteral(" ")}).isEmpty());
}

// The service words its refusals and conditions in Portuguese: the person
// reads them in the interface's language, from their codes.
TEST(ProtectionServiceTexts, RefusalsAndConditionsInTheInterfacesLanguage) {
    auto* l10n = l10n::L10n::instance();
    // The text is chosen from the code and, for some codes, from the message too, so both are
    // passed. Messages are read as UTF-8 because they contain accented Portuguese letters.
    const auto refusal = [](const char* code, const char* message) {
        return enforcementErrorText(EnforcementException(QString::fromLatin1(code), QString::fromUtf8(message)));
    };
    l10n->setLocale(QStringLiteral("en"));
    EXPECT_EQ(refusal("service_unavailable", "Serviço parado."), "The protection service isn't available right now.");
    // One code covers two situations that only the message tells apart. If it speaks of wrong
    // tries, its number is carried over, so 30 segundo(s) becomes 30 s; otherwise the text is
    // about the wait still running.
    EXPECT_EQ(refusal("unlock_not_ready", "muitas tentativas erradas; tente de novo em 30 segundo(s)"),
              "Too many wrong tries. Try again in 30 s.");
    EXPECT_EQ(refusal("unlock_not_ready", "a espera ainda corre"),
              "The wait isn't over yet. Wait a little longer to turn it off.");
    // A code without wording of its own gets the general sentence, and the service's Portuguese
    // message is not shown.
    EXPECT_EQ(refusal("timeout", "o serviço não respondeu"), "The protection service couldn't complete the operation.");
    EXPECT_EQ(serviceConditionText(QStringLiteral("Nenhum conjunto de regras está aplicado no serviço de proteção.")),
              "No rule set is applied in the protection service.");
    EXPECT_EQ(protectionCautionLines(EnforcementStatus::degraded,
                                     {QStringLiteral("O proxy DNS do serviço de proteção não está em execução.")}),
              QStringList{"The protection service's DNS proxy is not running."});
    // What this app says of its link to a stopped or unreachable service.
    EXPECT_EQ(protectionCautionLines(EnforcementStatus::inactive,
                                     {QStringLiteral("O serviço de proteção do Murvello não está em execução."),
                                      QStringLiteral("A conexão com o serviço de proteção caiu."),
                                      QStringLiteral("Não foi possível falar com o serviço de proteção (erro 1450 do "
                                                     "Windows).")}),
              (QStringList{"Murvello's protection service is not running.",
                           "The connection to the protection service dropped.",
                           "Couldn't talk to the protection service (Windows error 1450)."}));
    // A condition that is not recognised passes through unchanged, so the person still sees
    // something, though in Portuguese.
    EXPECT_EQ(serviceConditionTexts({QStringLiteral("Sites acessados por DNS-over-HTTPS embutido no navegador podem "
                                                    "escapar do filtro de DNS; o bloqueio por aplicativo continua "
                                                    "valendo."),
                                     QStringLiteral("Outra coisa.")}),
              (QStringList{"Sites reached through DNS-over-HTTPS built into the browser may escape the DNS filter; "
                           "blocking by app still applies.",
                           "Outra coisa."}));
    l10n->setLocale(QStringLiteral("pt"));
    EXPECT_EQ(protectionCautionLines(EnforcementStatus::inactive,
                                     {QStringLiteral("O serviço de proteção do Murvello não está em execução.")}),
              QStringList{"O serviço de proteção do Murvello não está em execução."});
    // Portuguese is reworded as well and not simply passed on: the service's "segundo(s)" turns
    // into "s".
    EXPECT_EQ(refusal("unlock_not_ready", "muitas tentativas erradas; tente de novo em 30 segundo(s)"),
              "Muitas tentativas erradas. Tente de novo em 30 s.");
    EXPECT_EQ(serviceConditionText(QStringLiteral("Nenhum conjunto de regras está aplicado no serviço de proteção.")),
              "Nenhum conjunto de regras está aplicado no serviço de proteção.");
    // The locale belongs to the whole process. The checks above are non-fatal, so this line is
    // reached even when one of them fails.
    l10n->setLocale(QStringLiteral("en"));
}

TEST(ProtectionUnlockTexts, FailuresAreWordedByTheirKind) {
    l10n::AppLocalizationsEn en;
    l10n::AppLocalizationsPt pt;
    // Failures travel as exception_ptr because unlocking can fail with exceptions of different
    // types, not only those from the service.
    const auto wrong = std::make_exception_ptr(EnforcementException(QStringLiteral("proof_invalid"), QStringLiteral("x")));
    const auto locked =
        std::make_exception_ptr(EnforcementException(QStringLiteral("pin_locked"), QStringLiteral("PIN bloqueado.")));
    const auto other = std::make_exception_ptr(std::runtime_error("disco cheio"));
    EXPECT_EQ(unlockFailureText(en, wrong), "Wrong PIN.");
    EXPECT_EQ(unlockFailureText(pt, wrong), "PIN incorreto.");
    // pin_locked has no wording of its own here, so it gets the general sentence and its own
    // message is left out.
    EXPECT_EQ(unlockFailureText(en, locked), "The protection service couldn't complete the operation.");
    // An exception from outside the service keeps its what() text as it is, so an English sentence
    // can end in Portuguese words.
    EXPECT_EQ(unlockFailureText(en, other), "Couldn't pause: disco cheio");
}
