/*
 * Reads the delivery status, requests the report email and saves alert settings on the backend,
 * and keeps the notice flag, the declared age and the seen-until times in the local settings
 * table. The factories at the end build each implementation, giving the backend ones a function
 * that looks up the signed-in user on each call. A backend call takes that user and the runtime
 * through guardedCall, and the wire class turns rows and replies into JSON and back. Seen-until
 * times are read, merged and written as one JSON text under a single key, and listeners get that
 * text decoded.
 */
#include "core/remote/guardian_notifications.h"

#include <array>
#include <utility>

#include "core/auth/auth_service.h"
#include "core/remote/remote_access.h"
#include "core/store/database.h"
#include "util/serial_queue.h"

namespace murvello {

namespace remote {

namespace {

using Client = std::shared_ptr<backend::BackendClient>;

// Only the presence of a value counts here: noticePending() never looks at the text, so storing
// "false" would also mark the notice as shown.
const QString kNoticeShownKey = QStringLiteral("guardian.alert_notice_shown");
const QString kDeclaredAdultKey = QStringLiteral("guardian.age_declared_adult");
const QString kSeenUntilKey = QStringLiteral("alerts.seen_until");

// The columns alertSettingsRow() writes, one per entry. A preference without an entry here is not
// sent, and the array size has to grow with the list.
constexpr std::array<std::pair<AlertPreference, const char*>, 6> kPreferenceColumns{{
    {AlertPreference::timeRequest, "time_request"},
    {AlertPreference::tamper, "tamper"},
    {AlertPreference::blockedRepeat, "blocked_repeat"},
    {AlertPreference::newApp, "new_app"},
    {AlertPreference::lessons, "lessons"},
    {AlertPreference::weeklyReport, "weekly_report"},
}};

// Reply texts and their results, compared exactly and with case. A text without an entry ends as
// refused, so a new code needs a line here to be told apart.
constexpr std::array<std::pair<ReportEmailResult, const char*>, 7> kReportEmailCodes{{
    {ReportEmailResult::queued, "queued"},
    {ReportEmailResult::tryLater, "try_later"},
    {ReportEmailResult::dailyLimit, "daily_limit"},
    {ReportEmailResult::emailNotConfirmed, "email_not_confirmed"},
    {ReportEmailResult::noSupervisedData, "no_supervised_data"},
    {ReportEmailResult::notGuardian, "not_guardian"},
    {ReportEmailResult::channelNotReady, "channel_not_ready"},
}};

// A null pointer stands for an absent member and gives the same word as a JSON null, so error
// messages read alike for both.
QString typeName(const nlohmann::json* value) {
    return QString::fromLatin1(value ? value->type_name() : "null");
}

// "2026-03-01T10:00:00.000Z", with three more digits only for microseconds,
// which QDateTime does not carry.
QString seenUntilText(const QDateTime& wall) {
    // The Z is appended as text without any conversion, so the caller must pass a time already
    // marked UTC, as wallComponents() returns.
    return wall.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz")) + QLatin1Char('Z');
}

// The calendar and clock components of `time`, marked UTC.
QDateTime wallComponents(const QDateTime& time) { return QDateTime(time.date(), time.time(), Qt::UTC); }

// A text without an offset keeps its clock reading and is marked UTC; one with an offset is
// converted. "2026-03-01T10:00:00" gives 10:00 UTC, while "2026-03-01T10:00:00+02:00" gives 08:00
// UTC.
std::optional<QDateTime> readIso(const QString& text) {
    QDateTime parsed = QDateTime::fromString(text, Qt::ISODateWithMs);
    if (!parsed.isValid()) return std::nullopt;
    if (parsed.timeSpec() == Qt::LocalTime) return wallComponents(parsed);
    return parsed.toUTC();
}

// Members in stored order (new keys appended), as the stored text.
QString encodeSeenUntil(const std::vector<std::pair<QString, QDateTime>>& entries) {
    Json object = Json::object();
    for (const auto& [key, time] : entries) object[key.toStdString()] = seenUntilText(time).toStdString();
    return QString::fromStdString(object.dump());
}

// Absent, empty, malformed or non-object text gives an empty list instead of an exception. A
// member whose value is not a readable time is skipped, so it also disappears from the stored text
// the next time markSeen() writes the list back.
std::vector<std::pair<QString, QDateTime>> decodeEntries(const std::optional<QString>& stored) {
    std::vector<std::pair<QString, QDateTime>> entries;
    if (!stored || stored->isEmpty()) return entries;
    const Json object = Json::parse(stored->toStdString(), nullptr, false);
    if (!object.is_object()) return entries;
    for (const auto& [key, value] : object.items()) {
        if (!value.is_string()) continue;
        auto time = readIso(QString::fromStdString(value.get<std::string>()));
        if (!time) continue;
        entries.emplace_back(QString::fromStdString(key), *time);
    }
    return entries;
}

// The client and the name are taken by value so that they live in the coroutine frame until the
// reply arrives; references could dangle once the call suspends.
QCoro::Task<nlohmann::json> callProcedure(Client client, QString name) {
    auto call = client->rpc(name, nlohmann::json::object());
    nlohmann::json reply = co_await std::move(call);
    co_return reply;
}

// The row is keyed by user_id, so saving again updates the guardian's row instead of adding a
// second one. The query is a named local so that it outlives the suspended write.
QCoro::Task<nlohmann::json> upsertSettings(Client client, nlohmann::json row) {
    auto query = client->from(QStringLiteral("guardian_alert_settings")).upsert(std::move(row), QStringLiteral("user_id"));
    auto write = query.execute();
    nlohmann::json reply = co_await std::move(write);
    co_return reply;
}

// A procedure of the signed-in guardian, its reply parsed; a reply that does
// not parse is unavailable like any other failure.
template <typename Value>
QCoro::Task<Value> readProcedure(backend::BackendRuntime runtime, std::optional<QString> user, QString name,
                                 Value (*parse)(const nlohmann::json&)) {
    // The user id handed to the callback is ignored because the procedure is sent an empty
    // argument object. The call is awaited outside the try below, so its own failures pass through
    // as guardedCall raised them.
    auto call = guardedCall<nlohmann::json>(std::move(runtime), std::move(user),
                                            [name](Client client, QString) { return callProcedure(std::move(client), name); });
    const nlohmann::json reply = co_await std::move(call);
    try {
        co_return parse(reply);
    } catch (...) {
        // This has to throw: returning from it would let the coroutine run off its end without a
        // value.
        rethrowAsUnavailable(std::current_exception());
    }
}

// Asks for the user on each read() and not at construction, so a sign-in or sign-out in between is
// noticed.
class DeliveryStatusImpl : public DeliveryStatus {
public:
    DeliveryStatusImpl(UserIdSource user, backend::BackendRuntime runtime)
        : user_(std::move(user)), runtime_(std::move(runtime)) {}

    QCoro::Task<DeliveryChannels> read() override {
        auto reading = readProcedure(runtime_, user_(), QStringLiteral("delivery_status"),
                                     &GuardianNotificationsWire::parseDeliveryChannels);
        co_return co_await std::move(reading);
    }

private:
    UserIdSource user_;
    backend::BackendRuntime runtime_;
};

class ReportEmailRequesterImpl : public ReportEmailRequester {
public:
    ReportEmailRequesterImpl(UserIdSource user, backend::BackendRuntime runtime)
        : user_(std::move(user)), runtime_(std::move(runtime)) {}

    QCoro::Task<ReportEmailResult> request() override {
        // A refusal that the backend reports as text comes back as a ReportEmailResult; only a
        // failed call or a reply that is not text raises an exception.
        auto requesting = readProcedure(runtime_, user_(), QStringLiteral("request_report_email"),
                                        &GuardianNotificationsWire::parseReportEmailResult);
        co_return co_await std::move(requesting);
    }

private:
    UserIdSource user_;
    backend::BackendRuntime runtime_;
};

// Sends the alert settings to the backend, but keeps the notice flag in the local database. The
// database is held by reference and must outlive this object.
class AlertSettingsSyncImpl : public AlertSettingsSync {
public:
    AlertSettingsSyncImpl(UserIdSource user, AppDatabase& database, backend::BackendRuntime runtime)
        : user_(std::move(user)), database_(database), runtime_(std::move(runtime)) {}

    QCoro::Task<> save(QString locale, QMap<AlertPreference, bool> preferences, QString timeZone) override {
        // Refused before any access, and not as a backend failure.
        GuardianNotificationsWire::alertSettingsRow(locale, preferences, timeZone, QString());
        // The row is built inside the callback because the user id is known only there. The
        // earlier build with an empty id is discarded and serves only to raise the locale error
        // outside guardedCall. The values are captured by copy, so they do not depend on the
        // caller's arguments.
        auto call = guardedCall<nlohmann::json>(
            runtime_, user_(), [locale, preferences, timeZone](Client client, QString userId) {
                nlohmann::json row =
                    GuardianNotificationsWire::alertSettingsRow(locale, preferences, timeZone, userId);
                return upsertSettings(std::move(client), std::move(row));
            });
        co_await std::move(call);
    }

    QCoro::Task<> markNoticeShown() override {
        auto write = database_.putSetting(kNoticeShownKey, QStringLiteral("true"));
        co_await std::move(write);
    }

    QCoro::Task<bool> noticePending() override {
        auto read = database_.setting(kNoticeShownKey);
        const auto stored = co_await std::move(read);
        co_return !stored.has_value();
    }

private:
    UserIdSource user_;
    AppDatabase& database_;
    backend::BackendRuntime runtime_;
};

class PushRegistrarImpl : public PushRegistrar {
public:
    explicit PushRegistrarImpl(AppDatabase& database) : database_(database) {}

    // Three answers: true, false, or nullopt when nothing is stored or the text is neither "true"
    // nor "false". Callers must keep "not asked yet" apart from "not an adult".
    QCoro::Task<std::optional<bool>> declaredAdult() override {
        auto read = database_.setting(kDeclaredAdultKey);
        const auto stored = co_await std::move(read);
        if (stored == QStringLiteral("true")) co_return true;
        if (stored == QStringLiteral("false")) co_return false;
        co_return std::nullopt;
    }

    QCoro::Task<> recordDeclaredAge(bool adult) override {
        auto write = database_.putSetting(kDeclaredAdultKey, adult ? QStringLiteral("true") : QStringLiteral("false"));
        co_await std::move(write);
        // The answer is stored first, so it is already on record when forget() waits its turn in
        // the chain. If the write throws, forget() is not reached.
        if (!adult) {
            auto forgetting = forget();
            co_await std::move(forgetting);
        }
    }

    // This platform has no push channel: nothing to register or forget, but
    // both keep their place in the chain.
    QCoro::Task<> forget() override {
        auto queued = chain_.run([]() -> QCoro::Task<void> { return nothing(); });
        co_await std::move(queued);
    }

    // The result is the same each time, but it is given only after the queued step has run, so
    // sync() keeps its order relative to forget().
    QCoro::Task<PushState> sync() override {
        auto queued = chain_.run([]() -> QCoro::Task<void> { return nothing(); });
        co_await std::move(queued);
        co_return PushState::unsupportedPlatform;
    }

private:
    static QCoro::Task<void> nothing() { co_return; }

    AppDatabase& database_;
    SerialQueue chain_;
};

// Keeps, per key, the latest time up to which alerts were seen. It works on the local settings
// table alone and sends nothing to the backend.
class LocalAlertReadState : public AlertReadState {
public:
    explicit LocalAlertReadState(AppDatabase& database) : database_(database) {}

    Stream<QMap<QString, QDateTime>> watchSeenUntil() override {
        auto stored = database_.watchSetting(kSeenUntilKey).stream();
        return Stream<QMap<QString, QDateTime>>(
            [stored](Stream<QMap<QString, QDateTime>>::Listener listener) -> std::shared_ptr<void> {
                // Created for each listener, so one listener's history does not silence another.
                // The outer optional is empty until something has been delivered; the inner one is
                // empty when the setting is absent. That way the first value goes through even
                // when nothing is stored, and arrives as an empty map. It is shared so that copies
                // of the callback see the same state.
                auto last = std::make_shared<std::optional<std::optional<QString>>>();
                return std::make_shared<Subscription>(stored.listen([last, listener](const std::optional<QString>& text) {
                    // The raw text is compared, not the decoded map, so a repeated notification
                    // with unchanged text costs no parsing.
                    if (*last && **last == text) return;
                    *last = text;
                    // The text is remembered before the listener runs, so a change made from
                    // inside the listener is compared with the current text and not the previous
                    // one.
                    listener(decodeSeenUntil(text));
                }));
            });
    }

    QCoro::Task<> markSeen(QString key, QDateTime time) override {
        // Drops the zone but keeps the clock reading: 10:00 at +02:00 is stored as 10:00Z. Stored
        // times have the same form, so the comparison below is between clock readings.
        const QDateTime wall = wallComponents(time);
        // Reading, merging and writing share one transaction, because the whole map is rewritten
        // and a concurrent mark for another key could otherwise be lost.
        auto write = database_.transaction([key, wall](Connection& connection) {
            auto entries = decodeEntries(settings_table::get(connection, kSeenUntilKey));
            for (auto& [existing, seen] : entries) {
                if (existing != key) continue;
                // Times only move forward. With 10:00 stored, marking 09:30 or 10:00 again writes
                // nothing, and marking 10:05 replaces it.
                if (!(wall > seen)) return;
                seen = wall;
                settings_table::put(connection, kSeenUntilKey, encodeSeenUntil(entries));
                return;
            }
            // Reached only when the key is not in the list; the known-key branch above returns in
            // both of its outcomes.
            entries.emplace_back(key, wall);
            settings_table::put(connection, kSeenUntilKey, encodeSeenUntil(entries));
        });
        co_await std::move(write);
    }

private:
    AppDatabase& database_;
};

}  // namespace

// "daily_limit" gives dailyLimit, and an unlisted text such as "paused" gives refused. A reply of
// another JSON type throws ReplyFormatError, which readProcedure() turns into an unavailable
// error.
ReportEmailResult GuardianNotificationsWire::parseReportEmailResult(const nlohmann::json& reply) {
    if (!reply.is_string())
        throw ReplyFormatError(QStringLiteral("request_report_email devolveu ") + typeName(&reply) +
                               QStringLiteral(", e não texto"));
    const auto& text = reply.get_ref<const std::string&>();
    for (const auto& [result, code] : kReportEmailCodes) {
        if (text == code) return result;
    }
    return ReportEmailResult::refused;
}

DeliveryChannels GuardianNotificationsWire::parseDeliveryChannels(const nlohmann::json& reply) {
    if (!reply.is_object())
        throw ReplyFormatError(QStringLiteral("delivery_status devolveu ") + typeName(&reply) +
                               QStringLiteral(", e não objeto"));
    // Strict on purpose of the format: a missing member, a null, a 1 or the text "true" all throw.
    // One bad flag therefore fails the whole reading instead of passing as false.
    auto flag = [&reply](const char* key) {
        auto it = reply.find(key);
        const nlohmann::json* value = it == reply.end() ? nullptr : &*it;
        if (!value || !value->is_boolean())
            throw ReplyFormatError(QStringLiteral("delivery_status.") + QString::fromLatin1(key) +
                                   QStringLiteral(" veio ") + typeName(value));
        return value->get<bool>();
    };
    DeliveryChannels channels;
    channels.dispatch = flag("dispatch");
    channels.push = flag("push");
    channels.email = flag("email");
    return channels;
}

Json GuardianNotificationsWire::alertSettingsRow(const QString& locale, const QMap<AlertPreference, bool>& preferences,
                                                 const QString& timeZone, const QString& userId) {
    // Checked before the row is built, which is what lets save() use this function as a test of
    // the locale. The time zone is copied without a check.
    requireAlertLocale(locale);
    Json row = Json::object();
    row["user_id"] = userId.toStdString();
    for (const auto& [preference, column] : kPreferenceColumns) {
        // Preferences missing from the map count as on, except lessons, which counts as off. An
        // empty map therefore gives five true columns and lessons false, and each column is always
        // written.
        const bool fallback = preference != AlertPreference::lessons;
        row[column] = preferences.value(preference, fallback);
    }
    row["time_zone"] = timeZone.toStdString();
    row["locale"] = locale.toStdString();
    return row;
}

// The map sorts by key and loses the stored order, which is why markSeen() works on
// decodeEntries() instead.
QMap<QString, QDateTime> decodeSeenUntil(const std::optional<QString>& stored) {
    QMap<QString, QDateTime> map;
    for (const auto& [key, time] : decodeEntries(stored)) map.insert(key, time);
    return map;
}

// A null service and a signed-out user both give nullopt. The returned function shares ownership
// of the service, so it stays usable after the caller lets go of its pointer.
UserIdSource userIdFrom(std::shared_ptr<AuthService> auth) {
    return [auth]() -> std::optional<QString> {
        if (!auth) return std::nullopt;
        auto user = auth->currentUser();
        if (!user) return std::nullopt;
        return user->id;
    };
}

}  // namespace remote

std::shared_ptr<DeliveryStatus> createDeliveryStatus(std::shared_ptr<AuthService> auth,
                                                     backend::BackendRuntime runtime) {
    return std::make_shared<remote::DeliveryStatusImpl>(remote::userIdFrom(std::move(auth)), std::move(runtime));
}

std::shared_ptr<ReportEmailRequester> createReportEmailRequester(std::shared_ptr<AuthService> auth,
                                                                 backend::BackendRuntime runtime) {
    return std::make_shared<remote::ReportEmailRequesterImpl>(remote::userIdFrom(std::move(auth)),
                                                              std::move(runtime));
}

std::shared_ptr<AlertSettingsSync> createAlertSettingsSync(std::shared_ptr<AuthService> auth, AppDatabase& database,
                                                           backend::BackendRuntime runtime) {
    return std::make_shared<remote::AlertSettingsSyncImpl>(remote::userIdFrom(std::move(auth)), database,
                                                           std::move(runtime));
}

// The auth service is accepted but not used, since this registrar depends on the local database
// alone.
std::shared_ptr<PushRegistrar> createPushRegistrar(std::shared_ptr<AuthService>, AppDatabase& database) {
    return std::make_shared<remote::PushRegistrarImpl>(database);
}

// The returned object keeps a reference to the database, which must outlive it and the streams
// taken from it.
std::shared_ptr<AlertReadState> createAlertReadState(AppDatabase& database) {
    return std::make_shared<remote::LocalAlertReadState>(database);
}

}  // namespace murvello
