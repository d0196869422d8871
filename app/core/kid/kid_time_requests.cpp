/*
 * Asks the backend for extra time on an app or a site and reads back the recent requests.
 * request() and requestSite() only build the target; send() adds the token, a fresh id and the
 * minutes, makes the call and turns the answer into an outcome. recent() fetches the list, and
 * both paths read rows with readKidTimeRequest(). A missing gateway, a missing token or a failed
 * call comes back as a value: a refusal with its reason from send(), no list from recent().
 */
#include "core/kid/kid_time_requests.h"

#include <QDebug>

#include "core/kid/kid_cloud_gateway.h"
#include "core/kid/kid_profile_store.h"
#include "core/rule_engine/schedule_evaluation.h"

namespace murvello {

namespace {

using kid_wire::instantAt;
using kid_wire::qtext;
using kid_wire::textAt;

// Compares against toName(), so the spelling of the names lives in one place. A platform absent
// from the list below is never recognised.
std::optional<RulePlatform> platformNamed(const QString& name) {
    for (RulePlatform p : {RulePlatform::android, RulePlatform::windows, RulePlatform::ios, RulePlatform::macos}) {
        if (toName(p) == name) return p;
    }
    return std::nullopt;
}

// Gives no target for a shape it cannot read; the caller keeps the row all the same.
std::optional<RuleTarget> readTarget(const Json& value, RulePlatform running) {
    if (!value.is_object()) return std::nullopt;
    if (textAt(value, "type") == QStringLiteral("domain")) {
        const auto pattern = textAt(value, "pattern");
        if (!pattern || pattern->isEmpty()) return std::nullopt;
        return RuleTarget(DomainTarget{*pattern});
    }
    if (textAt(value, "type") != QStringLiteral("app")) return std::nullopt;
    const auto identifier = textAt(value, "identifier");
    if (!identifier) return std::nullopt;
    AppTarget target;
    const auto platform = textAt(value, "platform");
    // A missing or unrecognised platform name falls back to the running platform instead of
    // dropping the target.
    target.platform = platform ? platformNamed(*platform).value_or(running) : running;
    target.identifier = *identifier;
    target.label = textAt(value, "label");
    return RuleTarget(target);
}

// The error of an optional text member: absent or null is fine, another type is not.
bool badOptionalText(const Json& object, const char* key) {
    auto found = object.find(key);
    return found != object.end() && !found->is_null() && !found->is_string();
}

}  // namespace

// Only the id, the request time and the expiry are required. Wrongly typed minutes or command
// texts also reject the row, while an unreadable target or optional instant is simply left empty.
std::optional<KidTimeRequest> readKidTimeRequest(const Json& row, RulePlatform running) {
    if (!row.is_object()) return std::nullopt;
    const auto id = textAt(row, "id");
    const auto requestedAt = instantAt(row, "requested_at");
    const auto expiresAt = instantAt(row, "expires_at");
    if (!id || !requestedAt || !expiresAt) return std::nullopt;

    TimeRequest request;
    request.id = *id;
    auto status = row.find("status");
    // A missing or null status is unknown. A status of another JSON type goes to the parser as its
    // JSON text, so the number 3 is tried as "3".
    if (status == row.end() || status->is_null()) request.status = TimeRequestStatus::unknown;
    else request.status = parseTimeRequestStatus(status->is_string() ? qtext(*status) : QString::fromStdString(status->dump()));

    auto minutes = row.find("minutes");
    if (minutes != row.end() && !minutes->is_null()) {
        if (!minutes->is_number()) return std::nullopt;
        // A fraction is cut, not rounded: 15.9 becomes 15.
        request.minutes = minutes->is_number_float() ? static_cast<qint64>(minutes->get<double>())
                                                     : minutes->get<qint64>();
    }
    if (auto target = row.find("target"); target != row.end()) request.target = readTarget(*target, running);
    request.requestedAt = *requestedAt;
    request.expiresAt = *expiresAt;
    request.answeredAt = instantAt(row, "answered_at");

    auto command = row.find("command");
    // A command that is absent or not an object leaves the delivery fields empty and the row
    // valid.
    if (command != row.end() && command->is_object()) {
        // Must come before the reads below: textAt() reports a wrongly typed member as absent,
        // which would hide a malformed command.
        if (badOptionalText(*command, "id") || badOptionalText(*command, "ack_error")) return std::nullopt;
        request.commandId = textAt(*command, "id");
        request.deliveredAt = instantAt(*command, "delivered_at");
        request.ackedAt = instantAt(*command, "acked_at");
        request.ackError = parseAckError(textAt(*command, "ack_error"));
    }
    return KidTimeRequest{request, instantAt(row, "retry_at")};
}

// The store and the gateway may both be null; send() and recent() check for that on each call.
KidTimeRequestService::KidTimeRequestService(std::shared_ptr<KidProfileStore> store,
                                             std::shared_ptr<KidCloudGateway> gateway, RulePlatform platform,
                                             kid_wire::UuidGenerator newId)
    : store_(std::move(store)), gateway_(std::move(gateway)), platform_(platform), newId_(std::move(newId)) {}

QCoro::Task<KidTimeRequestOutcome> KidTimeRequestService::request(QString appIdentifier,
                                                                  std::optional<QString> label) {
    Json target = Json::object();
    target["type"] = "app";
    target["platform"] = platform_ == RulePlatform::windows ? "windows" : "android";
    target["identifier"] = appIdentifier.toStdString();
    // An empty label is treated like none and left out of the target.
    if (label && !label->isEmpty()) target["label"] = label->toStdString();
    co_return co_await send(std::move(target));
}

// A site target carries the pattern exactly as given, with neither platform nor label.
QCoro::Task<KidTimeRequestOutcome> KidTimeRequestService::requestSite(QString pattern) {
    Json target = Json::object();
    target["type"] = "domain";
    target["pattern"] = pattern.toStdString();
    co_return co_await send(std::move(target));
}

// The single way out for both kinds of request. A request that cannot be made or is turned down
// ends as KidTimeRequestRefused, whose second field is the retry time and third the expiry.
QCoro::Task<KidTimeRequestOutcome> KidTimeRequestService::send(Json target) {
    const auto token = store_ ? store_->deviceToken() : std::nullopt;
    if (!gateway_ || !token) co_return KidTimeRequestRefused{KidTimeRequestError::notConfigured, {}, {}};

    Json params = Json::object();
    params["p_device_token"] = token->toStdString();
    // Each call gets its own id, so asking again after a failure is a new request to the backend,
    // not a repeat of the earlier one.
    params["p_request_id"] = newId_().toStdString();
    params["p_target"] = target;
    params["p_minutes"] = kRequestMinutes;

    Json answer;
    try {
        auto calling = gateway_->call(QStringLiteral("device_request_time"), params);
        answer = co_await std::move(calling);
    } catch (...) {
        // The catch takes any exception, so a failed call never leaves here as a throw. Failures
        // without a case of their own become unknown.
        switch (classifyKidCloudFailure(std::current_exception())) {
            case KidCloudFailure::forbidden: co_return KidTimeRequestRefused{KidTimeRequestError::notSupervised, {}, {}};
            case KidCloudFailure::tokenRejected: co_return KidTimeRequestRefused{KidTimeRequestError::tokenRejected, {}, {}};
            case KidCloudFailure::offline: co_return KidTimeRequestRefused{KidTimeRequestError::offline, {}, {}};
            default: co_return KidTimeRequestRefused{KidTimeRequestError::unknown, {}, {}};
        }
    }
    if (!answer.is_object()) co_return KidTimeRequestRefused{KidTimeRequestError::unknown, {}, {}};
    // A refusal arrives as a normal answer with an error text, so it has to be recognised before
    // the object is read as a request row.
    if (const auto error = textAt(answer, "error")) {
        if (*error == QLatin1String("not_blocked")) co_return KidTimeRequestRefused{KidTimeRequestError::notBlocked, {}, {}};
        // Only this refusal carries the expiry, and only the cooldown below carries a retry time.
        // If the instant is missing or unreadable, the refusal is still returned without it.
        if (*error == QLatin1String("already_pending"))
            co_return KidTimeRequestRefused{KidTimeRequestError::alreadyPending, {}, instantAt(answer, "expires_at")};
        if (*error == QLatin1String("cooldown"))
            co_return KidTimeRequestRefused{KidTimeRequestError::cooldown, instantAt(answer, "retry_at"), {}};
        co_return KidTimeRequestRefused{KidTimeRequestError::unknown, {}, {}};
    }
    auto read = readKidTimeRequest(answer, platform_);
    // The backend did answer, but not with a readable request, so the outcome is unknown rather
    // than granted or refused.
    if (!read) co_return KidTimeRequestRefused{KidTimeRequestError::unknown, {}, {}};
    co_return KidTimeRequested{*read};
}

// No value means the list could not be fetched; an empty list means the backend answered and no
// row was readable or present.
QCoro::Task<std::optional<QList<KidTimeRequest>>> KidTimeRequestService::recent() {
    const auto token = store_ ? store_->deviceToken() : std::nullopt;
    if (!gateway_ || !token) co_return std::nullopt;
    Json params = Json::object();
    params["p_device_token"] = token->toStdString();
    Json answer;
    try {
        auto calling = gateway_->call(QStringLiteral("device_time_requests"), params);
        answer = co_await std::move(calling);
    } catch (const std::exception& error) {
        qDebug().noquote() << "KidTimeRequestService.recent falhou:" << error.what();
        co_return std::nullopt;
    }
    if (!answer.is_array()) co_return std::nullopt;
    QList<KidTimeRequest> rows;
    for (const auto& row : answer) {
        // An unreadable row is dropped on its own and the others are kept.
        if (auto read = readKidTimeRequest(row, platform_)) rows.append(*read);
    }
    co_return rows;
}

const state::Provider<std::shared_ptr<KidTimeRequestService>> kidTimeRequestServiceProvider{
    "kidTimeRequestServiceProvider", [](state::Scope& scope) {
        // With the null gateway, configured() is false, send() refuses with notConfigured and
        // recent() gives no list.
        return std::make_shared<KidTimeRequestService>(scope.read(kidProfileStoreProvider), nullptr,
                                                       scope.read(currentPlatformProvider));
    }};

}  // namespace murvello
