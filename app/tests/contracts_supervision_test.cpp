/*
 * Pins the value logic of the supervision and alert contracts, mostly with tables of cases: one
 * row of input, one expected result, and a label or text streamed so that a failure names its row.
 * States that depend on time take the current instant as an argument, so the tests pass one fixed
 * instant and can hit a boundary such as "exactly at expiry". The closing test turns to the
 * dependency scope, where a holder throws on read until the composition overrides it.
 */
#include <gtest/gtest.h>

#include <QDateTime>

#include "core/contracts/alert_contracts.h"
#include "core/contracts/supervision_repository.h"
#include "core/contracts/supervision_unavailable.h"
#include "core/contracts/supervision_values.h"
#include "core/state/errors.h"

using namespace murvello;

namespace {

// The trailing Z in the literals makes the result UTC. Malformed text gives an invalid QDateTime
// rather than an error, so a mistyped literal would not stop the test by itself.
QDateTime at(const char* iso) { return QDateTime::fromString(QString::fromLatin1(iso), Qt::ISODate); }

// Passed as the current time to stateAt and isExpiredAt; the other times in those tests are
// offsets in seconds from it, so results do not depend on when the tests run.
const QDateTime kNow = at("2026-03-10T12:00:00Z");

}  // namespace

// Matching is exact: "Pending" and " pending" both fall to unknown, as does empty text.
// Unrecognised text is a value of the enum here, not a failure, so callers have to handle unknown.
TEST(ContractsSupervision, TimeRequestStatusParse) {
    const std::pair<const char*, TimeRequestStatus> cases[] = {
        {"pending", TimeRequestStatus::pending},   {"approved", TimeRequestStatus::approved},
        {"denied", TimeRequestStatus::denied},     {"expired", TimeRequestStatus::expired},
        {"unknown", TimeRequestStatus::unknown},   {"Pending", TimeRequestStatus::unknown},
        {" pending", TimeRequestStatus::unknown},  {"", TimeRequestStatus::unknown},
    };
    for (const auto& [text, expected] : cases) {
        EXPECT_EQ(parseTimeRequestStatus(QString::fromLatin1(text)), expected) << text;
    }
}

// Two outcomes must stay apart: nullopt means no error was reported, unknown means one was
// reported but not recognised. Missing, empty and whitespace-only text count as no error.
// Blankness is the one place where spaces are forgiven: " expired" is not trimmed before matching
// and becomes unknown.
TEST(ContractsSupervision, AckErrorParse) {
    const std::pair<std::optional<QString>, std::optional<AckError>> cases[] = {
        {std::nullopt, std::nullopt},
        {QString(), std::nullopt},
        {QStringLiteral("   \t"), std::nullopt},
        {QStringLiteral("no_parental_set"), AckError::noParentalSet},
        {QStringLiteral("expired"), AckError::expired},
        {QStringLiteral("invalid_params"), AckError::invalidParams},
        {QStringLiteral(" expired"), AckError::unknown},
        {QStringLiteral("unknown"), AckError::unknown},
        {QStringLiteral("boom"), AckError::unknown},
    };
    for (const auto& [text, expected] : cases) {
        // The row without a value needs a printable substitute, since an empty optional has no
        // text to show.
        EXPECT_EQ(parseAckError(text), expected) << text.value_or(QStringLiteral("<none>")).toStdString();
    }
}

// Differs from parseAckError on blank text: two spaces are unknown here, while there they mean no
// error. Only missing or empty text gives nullopt, so the two parsers cannot be swapped or merged
// without changing a result.
TEST(ContractsSupervision, TimeRequestAnswerErrorParse) {
    const std::pair<std::optional<QString>, std::optional<TimeRequestAnswerError>> cases[] = {
        {std::nullopt, std::nullopt},
        {QString(), std::nullopt},
        {QStringLiteral("  "), TimeRequestAnswerError::unknown},
        {QStringLiteral("expired"), TimeRequestAnswerError::expired},
        {QStringLiteral("already_answered"), TimeRequestAnswerError::alreadyAnswered},
        {QStringLiteral("unknown"), TimeRequestAnswerError::unknown},
    };
    for (const auto& [text, expected] : cases) {
        EXPECT_EQ(parseTimeRequestAnswerError(text), expected)
            << text.value_or(QStringLiteral("<none>")).toStdString();
    }
}

// The unknown members give nullopt instead of a code, so a value that was not recognised cannot be
// written back as if it were a real one. Periods have no unknown member to fall back on in
// parsing: "month" gives nullopt.
TEST(ContractsSupervision, WireCodesRoundTripAndUnknownHasNone) {
    EXPECT_EQ(wireCode(AckError::noParentalSet), QStringLiteral("no_parental_set"));
    EXPECT_EQ(wireCode(TimeRequestAnswerError::alreadyAnswered), QStringLiteral("already_answered"));
    EXPECT_EQ(wireCode(TimeRequestStatus::unknown), std::nullopt);
    EXPECT_EQ(wireCode(AckError::unknown), std::nullopt);
    EXPECT_EQ(wireCode(TimeRequestAnswerError::unknown), std::nullopt);
    EXPECT_EQ(periodName(SupervisionPeriod::week), QStringLiteral("week"));
    EXPECT_EQ(parseSupervisionPeriod(u"day"), SupervisionPeriod::day);
    EXPECT_EQ(parseSupervisionPeriod(u"month"), std::nullopt);
}

// The status decides first, and the other fields refine it. Pending turns to expired once now
// reaches expiresAt, the boundary included. Approved needs a command, otherwise the state is
// unknown even with delivery and acknowledgement times. With a command it moves from sent to
// received to released as those times appear, and an acknowledgement error overrides them all with
// notApplied.
TEST(ContractsSupervision, TimeRequestStateAt) {
    struct Case {
        const char* name;
        TimeRequestStatus status;
        QDateTime expiresAt;
        // Each flag tells whether the matching optional field of the request gets filled in; a
        // false one leaves it unset, which is what stateAt has to tell apart.
        bool command, delivered, acked;
        std::optional<AckError> ackError;
        TimeRequestState expected;
    };
    // One minute after the tested instant, so rows using it are not expired by time. The row with
    // status expired uses it too, which shows that the status alone is enough.
    const QDateTime later = kNow.addSecs(60);
    const Case cases[] = {
        {"pending before expiry", TimeRequestStatus::pending, later, false, false, false, {}, TimeRequestState::pending},
        {"pending at expiry", TimeRequestStatus::pending, kNow, false, false, false, {}, TimeRequestState::expired},
        {"expired", TimeRequestStatus::expired, later, false, false, false, {}, TimeRequestState::expired},
        {"denied", TimeRequestStatus::denied, later, false, false, false, {}, TimeRequestState::denied},
        {"unknown", TimeRequestStatus::unknown, later, true, true, true, {}, TimeRequestState::unknown},
        {"approved without command", TimeRequestStatus::approved, later, false, true, true, {},
         TimeRequestState::unknown},
        {"approved sent", TimeRequestStatus::approved, later, true, false, false, {}, TimeRequestState::sent},
        {"approved received", TimeRequestStatus::approved, later, true, true, false, {}, TimeRequestState::received},
        {"approved released", TimeRequestStatus::approved, later, true, true, true, {}, TimeRequestState::released},
        {"ack error wins", TimeRequestStatus::approved, later, true, true, true, AckError::noParentalSet,
         TimeRequestState::notApplied},
        {"ack error without times", TimeRequestStatus::approved, later, true, false, false, AckError::unknown,
         TimeRequestState::notApplied},
    };
    for (const auto& c : cases) {
        // A new request per row keeps the optional fields of the previous row from leaking into
        // this one.
        TimeRequest request;
        request.status = c.status;
        request.requestedAt = kNow.addSecs(-600);
        request.expiresAt = c.expiresAt;
        if (c.command) request.commandId = QStringLiteral("cmd-1");
        if (c.delivered) request.deliveredAt = kNow.addSecs(-30);
        if (c.acked) request.ackedAt = kNow.addSecs(-20);
        request.ackError = c.ackError;
        EXPECT_EQ(toString(request.stateAt(kNow)), toString(c.expected)) << c.name;
    }
}

// The settling time comes from a different field depending on the status: pending and expired give
// expiresAt, denied gives answeredAt.
TEST(ContractsSupervision, TimeRequestSettledAt) {
    TimeRequest request;
    request.expiresAt = kNow;
    request.status = TimeRequestStatus::pending;
    EXPECT_EQ(request.settledAt(), kNow);
    request.status = TimeRequestStatus::expired;
    EXPECT_EQ(request.settledAt(), kNow);
    request.status = TimeRequestStatus::denied;
    // expiresAt is set at this point, yet it is not used as a fallback: a denied request without
    // an answer time has no settling time.
    EXPECT_EQ(request.settledAt(), std::nullopt);
    request.answeredAt = kNow.addSecs(-5);
    EXPECT_EQ(request.settledAt(), kNow.addSecs(-5));
}

// Three rules apply in order. An acknowledgement error of expired means expired, even an hour
// before expiresAt. Otherwise an acknowledged grant is not expired, however long ago expiresAt
// passed and whatever other error it carries. Without an acknowledgement the clock decides, and
// now equal to expiresAt already counts as expired.
TEST(ContractsSupervision, GrantIsExpiredAt) {
    struct Case {
        const char* name;
        QDateTime expiresAt;
        bool acked;
        std::optional<AckError> ackError;
        bool expected;
    };
    const Case cases[] = {
        {"not acked, before expiry", kNow.addSecs(1), false, {}, false},
        {"not acked, at expiry", kNow, false, {}, true},
        {"acked without error, long past expiry", kNow.addSecs(-3600), true, {}, false},
        {"ack error expired", kNow.addSecs(3600), true, AckError::expired, true},
        {"other ack error, acked", kNow.addSecs(-3600), true, AckError::invalidParams, false},
        {"other ack error, not acked, past", kNow.addSecs(-1), false, AckError::invalidParams, true},
    };
    for (const auto& c : cases) {
        GrantCommandView grant;
        // Two hours back lies before the earliest expiry in the table, one hour back, so no row
        // has a grant that expires before it was created.
        grant.createdAt = kNow.addSecs(-7200);
        grant.expiresAt = c.expiresAt;
        if (c.acked) grant.ackedAt = kNow.addSecs(-60);
        grant.ackError = c.ackError;
        EXPECT_EQ(grant.isExpiredAt(kNow), c.expected) << c.name;
    }
}

// Coverage has to reach back to the first instant of the previous period. Starting exactly there
// is enough, one second later is not, and an unknown coverage start counts as not covered.
TEST(ContractsSupervision, PreviousPeriodCovered) {
    // 1 to 8 March is seven days long: the period before starts on 22 February.
    struct Case {
        std::optional<QDateTime> coverage;
        bool expected;
    };
    const Case cases[] = {
        {at("2026-02-22T00:00:00Z"), true},
        {at("2026-02-15T00:00:00Z"), true},
        {at("2026-02-22T00:00:01Z"), false},
        {at("2026-02-25T00:00:00Z"), false},
        {std::nullopt, false},
    };
    for (const auto& c : cases) {
        UsageSummary usage;
        usage.period = SupervisionPeriod::week;
        usage.start = at("2026-03-01T00:00:00Z");
        usage.end = at("2026-03-08T00:00:00Z");
        usage.coverageStart = c.coverage;
        // Repeated for each row because the start of the previous period must follow from start
        // and end alone, whatever the coverage is, even when it is missing.
        EXPECT_EQ(usage.previousStart(), at("2026-02-22T00:00:00Z"));
        EXPECT_EQ(usage.previousPeriodCovered(), c.expected);

        // The weekly report answers the same question from its own fields, so it gets the same
        // three times and must agree with the usage summary.
        WeekReport week;
        week.start = usage.start;
        week.end = usage.end;
        week.coverageStart = c.coverage;
        EXPECT_EQ(week.previousPeriodCovered(), c.expected);
    }
}

// The text holds the reason and, when there is one, the code. An underlying cause is kept on the
// object but does not show in the text.
TEST(ContractsSupervision, UnavailableTextForm) {
    EXPECT_EQ(SupervisionUnavailable(SupervisionUnavailableReason::localMode).toString(),
              QStringLiteral("SupervisionUnavailable(localMode)"));
    const SupervisionUnavailable server(SupervisionUnavailableReason::serverError, QStringLiteral("42501"));
    EXPECT_EQ(server.toString(), QStringLiteral("SupervisionUnavailable(serverError, code: 42501)"));
    EXPECT_STREQ(server.what(), "SupervisionUnavailable(serverError, code: 42501)");
    EXPECT_EQ(server.code(), QStringLiteral("42501"));

    // Exception pointers compare equal when they refer to the same exception object, so the later
    // check shows that the cause is handed back as given, not replaced by a new one.
    const auto cause = std::make_exception_ptr(std::runtime_error("socket closed"));
    const SupervisionUnavailable offline(SupervisionUnavailableReason::offline, std::nullopt, cause);
    EXPECT_EQ(offline.toString(), QStringLiteral("SupervisionUnavailable(offline)"));
    EXPECT_EQ(offline.cause(), cause);
}

// Both kinds of cause go through one function name and give back their id; the second field, a
// text in one and a number in the other, plays no part.
TEST(ContractsSupervision, BlockCauseIdOfEitherKind) {
    EXPECT_EQ(blockCauseId(RuleBlockCause{QStringLiteral("r1"), QStringLiteral("Estudo")}), QStringLiteral("r1"));
    EXPECT_EQ(blockCauseId(QuotaBlockCause{QStringLiteral("q1"), 30}), QStringLiteral("q1"));
}

// Just the two exact spellings pass among these inputs. There is no trimming, no case folding and
// no fallback from "en-US" to "en" or from "pt" to "pt-BR".
TEST(ContractsAlert, LocaleCheck) {
    EXPECT_NO_THROW(requireAlertLocale(QStringLiteral("pt-BR")));
    EXPECT_NO_THROW(requireAlertLocale(QStringLiteral("en")));
    for (const char* bad : {"pt", "en-US", "pt-br", "", " en"}) {
        try {
            requireAlertLocale(QString::fromLatin1(bad));
            // Reached when no exception was thrown. The failure is recorded without leaving the
            // loop, so the remaining spellings are still checked.
            ADD_FAILURE() << "accepted " << bad;
        } catch (const ArgumentError& error) {
            // The error names the argument, gives the hint text and carries the refused value
            // unchanged, so " en" comes back with its space.
            EXPECT_EQ(error.name(), QStringLiteral("locale"));
            EXPECT_EQ(error.message(), QStringLiteral("use pt-BR ou en"));
            EXPECT_EQ(error.value().toString(), QString::fromLatin1(bad));
        }
    }
}

namespace {

// Completes each query with a default-constructed value. The test below compares only the object's
// address, so these results are not looked at.
class NoSupervision : public SupervisionRepository {
    QCoro::Task<AppsToday> appsToday(QString) override { co_return AppsToday{}; }
    QCoro::Task<ActivityFeed> activity(QString, SupervisionPeriod) override { co_return ActivityFeed{}; }
    QCoro::Task<WeekReport> weekReport(QString) override { co_return WeekReport{}; }
    QCoro::Task<UsageSummary> usageSummary(QString, SupervisionPeriod) override { co_return UsageSummary{}; }
    QCoro::Task<QList<TimeRequest>> timeRequests(QString) override { co_return QList<TimeRequest>{}; }
    QCoro::Task<QList<GrantCommandView>> recentGrants(QString) override { co_return QList<GrantCommandView>{}; }
};

// Reads a provider that nobody has overridden and expects the error to carry the provider's own
// name. Another exception type is not caught here and fails the calling test.
template <class T>
void expectNotProvided(const state::Provider<std::shared_ptr<T>>& provider) {
    // A scope of its own per call, so an override made elsewhere cannot supply the value.
    state::Scope scope;
    try {
        scope.read(provider);
        ADD_FAILURE() << provider.name().toStdString() << " had a value of its own";
    } catch (const NotProvidedError& error) {
        EXPECT_STREQ(error.what(), "fornecido em main");
        EXPECT_EQ(error.holder(), provider.name());
    }
}

}  // namespace

TEST(ContractsAlert, HoldersNeedTheCompositionsOverride) {
    expectNotProvided(supervisionRepositoryProvider);
    expectNotProvided(alertReadStateProvider);
    expectNotProvided(pushRegistrarProvider);
    expectNotProvided(alertSettingsSyncProvider);
    expectNotProvided(reportEmailRequesterProvider);
    expectNotProvided(deliveryStatusProvider);
    expectNotProvided(gamificationServiceProvider);
    expectNotProvided(creditServiceProvider);

    state::Scope scope;
    auto repository = std::make_shared<NoSupervision>();
    // The provider holds a pointer to the interface, so the pointer to the concrete class is
    // converted before it is handed over. Both still refer to the same object, which the
    // comparison of addresses relies on.
    scope.override(supervisionRepositoryProvider, std::shared_ptr<SupervisionRepository>(repository));
    EXPECT_EQ(scope.read(supervisionRepositoryProvider).get(), repository.get());
}
