// SyncService: the enforcement service's events recorded locally, tamper
// events uploaded to the backend, the heartbeat, and the realtime channel
// whose changes start a cycle.

#include "core/sync/sync_service.h"

#include "app_version.h"
#include "core/kid/kid_cloud_gateway.h"

#include <QDebug>
#include <QRegularExpression>
#include <QUuid>

namespace murvello {

namespace {

// Shown through the status change when the realtime channel reports an error.
const QString kRealtimeDownMessage =
    QStringLiteral("Atualizações instantâneas indisponíveis; verificando a cada 5 minutos.");
// The refusal code that concerns the content of a row and not the sender. In a batch it leads to
// sending the events singly; for a single event it means dropping it.
const char* const kInvalidParameterCode = "22023";

// "2026-03-01T10:00:00.000Z": always three digits of milliseconds.
QString isoMillis(const QDateTime& time) {
    // The Z is literal text in the format, so the conversion to UTC has to come first for it to be
    // true.
    return time.toUTC().toString(QStringLiteral("yyyy-MM-dd'T'HH:mm:ss.zzz'Z'"));
}

// True for a finding of the periodic detector, recognised by the detected_by entry. A missing or
// non-text entry counts as false.
bool doDetectorPeriodico(const Json& detail) {
    const auto found = detail.find("detected_by");
    return found != detail.end() && found->is_string() && found->get<std::string>() == "tamper_detector";
}

// Both conditions count: a "_missing" kind reported by another source is not treated as an
// absence.
bool ehAusencia(const QString& kind, const Json& detail) {
    return doDetectorPeriodico(detail) && kind.endsWith(QLatin1String("_missing"));
}

Json safeDecodeMap(const QString& text) {
    // With exceptions turned off, unreadable text parses to a discarded value, which is no object,
    // so it ends as an empty map like any other non-object.
    Json decoded = Json::parse(text.toStdString(), nullptr, false);
    return decoded.is_object() ? decoded : Json::object();
}

QString permissionSubtype(EnforcementPermission permission) {
    switch (permission) {
        case EnforcementPermission::accessibility: return QStringLiteral("accessibility_revoked");
        case EnforcementPermission::vpn: return QStringLiteral("vpn_revoked");
        case EnforcementPermission::usageStats: return QStringLiteral("usage_stats_revoked");
        // The same subtype that persistEvent gives a service found down, so both are stored as one
        // kind of tamper.
        case EnforcementPermission::windowsService: return QStringLiteral("service_stopped");
        default: return QStringLiteral("permission_revoked");
    }
}

struct RecordedTamper {
    Json detail;
    QString id;
};

// The detail and the identifier a local tamper event is uploaded with. An event
// that carries the service's own id keeps it, so that the service's direct
// report and this upload land on one row; any other gets a name-based id that
// is the same on every attempt.
RecordedTamper burlaGravada(const PendingEvent& event, const QString& deviceId) {
    static const QRegularExpression uuidPattern(QStringLiteral(
        "^[0-9a-fA-F]{8}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{12}$"));
    const Json stored = safeDecodeMap(event.detailJson);
    RecordedTamper out;
    // Two stored shapes are accepted. {"tamper_kind": ..., "detail": {...}} is a wrapper whose
    // inner detail is uploaded; any other object is itself the detail, minus event_id, which
    // travels as the row's id.
    if (stored.contains("tamper_kind")) {
        const auto inner = stored.find("detail");
        out.detail = inner != stored.end() && inner->is_object() ? *inner : Json::object();
    } else {
        out.detail = stored;
        out.detail.erase("event_id");
    }
    // Looked up in the stored object and not in out.detail, because the flat shape has just lost
    // its event_id and the wrapper holds it outside the inner detail.
    const auto given = stored.find("event_id");
    if (given != stored.end() && given->is_string()) {
        const QString text = QString::fromStdString(given->get<std::string>());
        // Text that is not shaped like a UUID is passed over, and the event gets the name-based id
        // below.
        if (uuidPattern.match(text).hasMatch()) {
            out.id = text;
            return out;
        }
    }
    static const QUuid urlNamespace(QStringLiteral("6ba7b811-9dad-11d1-80b4-00c04fd430c8"));
    // Built from values that stay the same for a stored event, for example
    // "murvello:tamper:dev1:7:vpn_revoked:2026-03-01T10:00:00.000Z". Changing the format would
    // give pending events a new id, and one that had already reached the backend would be stored
    // there twice.
    const QString name = QStringLiteral("murvello:tamper:") + deviceId + QLatin1Char(':') +
                         QString::number(event.id) + QLatin1Char(':') +
                         event.subtype.value_or(QStringLiteral("null")) + QLatin1Char(':') +
                         isoMillis(event.occurredAt);
    out.id = QUuid::createUuidV5(urlNamespace, name).toString(QUuid::WithoutBraces);
    return out;
}

std::vector<std::int64_t> idsOf(const std::vector<PendingEvent>& events) {
    std::vector<std::int64_t> ids;
    for (const auto& event : events) ids.push_back(event.id);
    return ids;
}

}  // namespace

// --- event intake -------------------------------------------------------------

void SyncService::listenToEnforcementEvents() {
    // A repeated call while the subscription is active does nothing, so events are not recorded
    // twice.
    if (enforcementEvents_.active() || !setup_.adapter) return;
    // Besides starting the recording, the listener counts detector findings between two health
    // events, which tells whether a stop of the service came with nothing but absences.
    enforcementEvents_ = setup_.adapter->events().listen([this](const EnforcementEvent& event) {
        bool onlyAbsences = false;
        if (const auto* tamper = std::get_if<TamperEvent>(&event)) {
            if (doDetectorPeriodico(tamper->detail)) {
                if (tamper->kind.endsWith(QLatin1String("_missing"))) {
                    ++absenceDetections_;
                } else {
                    ++otherDetections_;
                }
            }
        } else if (std::holds_alternative<ServiceHealthEvent>(event)) {
            // Worked out before the counters are cleared. Two absences and no other finding give
            // true; one other finding among them, or no finding at all, gives false. Health events
            // reset the counts whether the service is up or down.
            onlyAbsences = absenceDetections_ >= 1 && otherDetections_ == 0;
            absenceDetections_ = 0;
            otherDetections_ = 0;
        }
        // onlyAbsences is handed over as a value because the counters may have moved on by the
        // time the recording reads it. holdSelf is passed along for work that nobody awaits.
        BackgroundWork::run(holdSelf(), persistEvent(event, onlyAbsences), "SyncService.persistEvent");
    });
}

// Started and not awaited: it must swallow every failure.
QCoro::Task<void> SyncService::persistEvent(EnforcementEvent event, bool onlyAbsences) {
    try {
        std::optional<EventRequest> request;
        QString reason;
        if (const auto* hit = std::get_if<BlockHitEvent>(&event)) {
            request = EventRequest{QStringLiteral("block_hit"), hit->occurredAt, std::nullopt, hit->target,
                                   hit->ruleId, Json::object()};
        } else if (const auto* tamper = std::get_if<TamperEvent>(&event)) {
            bool skip = false;
            // An absence found by the detector counts as tampering only while parental rules are
            // applied; otherwise it is not stored.
            if (ehAusencia(tamper->kind, tamper->detail)) {
                auto parental = parentalApplied();
                skip = !co_await parental;
            }
            if (!skip) {
                request = EventRequest{QStringLiteral("tamper"), tamper->occurredAt, tamper->kind, std::nullopt,
                                       std::nullopt, tamper->detail.is_object() ? tamper->detail : Json::object()};
                reason = QStringLiteral("tamper");
            }
        } else if (const auto* revoked = std::get_if<PermissionRevokedEvent>(&event)) {
            request = EventRequest{QStringLiteral("tamper"), revoked->occurredAt,
                                   permissionSubtype(revoked->permission), std::nullopt, std::nullopt,
                                   Json{{"permission", toName(revoked->permission).toStdString()}}};
            reason = QStringLiteral("permissão revogada");
        } else if (const auto* health = std::get_if<ServiceHealthEvent>(&event); health && !health->isUp) {
            bool skip = false;
            // The same test as for a single absence: if absences were all the detector found
            // before the service went down, the stop is recorded only while parental rules are
            // applied.
            if (onlyAbsences) {
                auto parental = parentalApplied();
                skip = !co_await parental;
            }
            if (!skip) {
                request = EventRequest{QStringLiteral("tamper"), health->occurredAt, QStringLiteral("service_stopped"),
                                       std::nullopt, std::nullopt, Json{{"source", "service_health"}}};
                reason = QStringLiteral("serviço caiu");
            }
        }
        if (request) {
            // The write is awaited before syncNow, so the cycle it starts can find the event in
            // the outbox.
            auto write = database_.enqueueEvent(*request);
            co_await write;
            if (!reason.isEmpty()) syncNow(reason);
        }
        // Runs for skipped events as well, since this line is reached whether or not a request was
        // made.
        auto counters = refreshCounters();
        co_await counters;
    } catch (const std::exception& error) {
        qWarning().noquote() << "SyncService: o evento do serviço não foi gravado:" << error.what();
    } catch (...) {
        qWarning().noquote() << "SyncService: o evento do serviço não foi gravado.";
    }
}

// --- tamper upload -------------------------------------------------------------

Json SyncService::tamperRow(const PendingEvent& event) const {
    const RecordedTamper recorded = burlaGravada(event, deviceId_.value_or(QString()));
    return Json{{"id", recorded.id.toStdString()},
                {"device_id", deviceId_.value_or(QString()).toStdString()},
                {"kind", event.subtype.value_or(QStringLiteral("unknown")).toStdString()},
                {"detail", recorded.detail},
                {"occurred_at", isoMillis(event.occurredAt).toStdString()}};
}

// Sends the pending events as one batch. Success marks them uploaded, an invalid-parameter refusal
// switches to single sending, and another refusal raises the attempt count. Errors other than
// RestError pass to the caller and leave the events pending with their counts unchanged.
QCoro::Task<void> SyncService::uploadTamperEvents() {
    auto read = database_.pendingTamperEvents(outbox::kDefaultTamperLimit);
    std::vector<PendingEvent> events = co_await read;
    if (events.empty()) co_return;
    auto client = setup_.runtime.requireClient();

    Json rows = Json::array();
    for (const auto& event : events) rows.push_back(tamperRow(event));
    // Holds the refusal beyond the handler, because the database calls that follow have to be
    // awaited.
    std::optional<backend::RestError> refused;
    try {
        auto upsert = client->from(QStringLiteral("tamper_events"))
                          .upsert(rows, QStringLiteral("id"), /*ignoreDuplicates=*/true)
                          .execute();
        co_await upsert;
    } catch (const backend::RestError& error) {
        refused = error;
    }
    if (!refused) {
        auto mark = database_.markEventsUploaded(idsOf(events));
        co_await mark;
        co_return;
    }
    // Checked before the attempts are raised, because single sending raises them itself and each
    // event would otherwise be counted twice.
    if (refused->code() == QLatin1String(kInvalidParameterCode)) {
        auto oneByOne = uploadTamperEventsOneByOne(client, std::move(events));
        co_await oneByOne;
        co_return;
    }
    auto bump = database_.bumpEventAttempts(idsOf(events));
    co_await bump;
    // Marking as uploaded is also how events are given up: it takes them out of the pending ones
    // although the backend did not accept them.
    if (isAuthorityRejection(*refused)) {
        auto giveUp = database_.markEventsUploaded(idsOf(events));
        co_await giveUp;
    }
}

// Finds the events that spoil a batch by sending them separately, in order. Accepted ones and
// those refused for their content are settled and the loop goes on; a different refusal ends it.
QCoro::Task<void> SyncService::uploadTamperEventsOneByOne(std::shared_ptr<backend::BackendClient> client,
                                                          std::vector<PendingEvent> events) {
    for (std::size_t index = 0; index < events.size(); ++index) {
        const PendingEvent& event = events[index];
        std::optional<backend::RestError> refused;
        try {
            auto upsert = client->from(QStringLiteral("tamper_events"))
                              .upsert(tamperRow(event), QStringLiteral("id"), /*ignoreDuplicates=*/true)
                              .execute();
            co_await upsert;
        } catch (const backend::RestError& error) {
            refused = error;
        }
        if (!refused) {
            auto mark = database_.markEventsUploaded({event.id});
            co_await mark;
            continue;
        }
        auto bump = database_.bumpEventAttempts({event.id});
        co_await bump;
        // The fault lies in this one event, so it is dropped and the events behind it still get
        // their turn.
        if (refused->code() == QLatin1String(kInvalidParameterCode)) {
            qDebug().noquote() << "Burla " + event.subtype.value_or(QStringLiteral("null")) +
                                      " descartada pelo servidor: " + refused->message();
            auto discard = database_.markEventsUploaded({event.id});
            co_await discard;
            continue;
        }
        if (isAuthorityRejection(*refused)) {
            std::vector<std::int64_t> rest;
            // Starts at the current event, not after it. With five events and a rejection at index
            // 2, the ids at 2, 3 and 4 are given up; 0 and 1 were settled before.
            for (std::size_t later = index; later < events.size(); ++later) rest.push_back(events[later].id);
            auto giveUp = database_.markEventsUploaded(rest);
            co_await giveUp;
        }
        // A refusal that is not about the event's content would probably meet the next ones too.
        // After a passing failure they stay pending, and their attempt counts are not raised.
        co_return;
    }
}

// --- heartbeat -------------------------------------------------------------------

QCoro::Task<void> SyncService::sendHeartbeat() {
    if (!isCloud() || !setup_.runtime.client()) co_return;
    try {
        if (!deviceId_ || deviceId_->isEmpty()) {
            // Falls back to the stored id and keeps it in deviceId_, so later calls need no
            // database read. With none stored there is nothing to report for.
            auto readId = database_.setting(QStringLiteral("device.id"));
            const auto stored = co_await readId;
            if (!stored || stored->isEmpty()) co_return;
            deviceId_ = stored;
        }
        // A copy, so the call reports for one device even if the member changes while the state is
        // being read.
        const QString deviceId = *deviceId_;
        auto readState = setup_.adapter->state();
        const EnforcementState state = co_await readState;
        auto client = setup_.runtime.requireClient();
        auto call = client->rpc(
            QStringLiteral("device_heartbeat"),
            Json{{"p_device_id", deviceId.toStdString()},
                 {"p_enforcement_state", state.toJson()},
                 {"p_active_ruleset_version", state.appliedVersion ? Json(*state.appliedVersion) : Json(nullptr)},
                 {"p_app_version", kAppVersionText}});
        co_await call;
    } catch (const std::exception& error) {
        qDebug().noquote() << "SyncService: heartbeat não enviado:" << error.what();
    } catch (...) {
        qDebug().noquote() << "SyncService: heartbeat não enviado.";
    }
}

// --- a paired kid computer's reports ------------------------------------------------

// Nobody signs in on a kid computer, so the cycle's upload and heartbeat never
// run there: its tamper events, and the word that the protection is not in
// force while the enforcement service is down, go with the device token
// through the procedures the service itself reports with.
QCoro::Task<void> SyncService::reportAsKidDevice() {
    if (!setup_.kidGateway || !setup_.pairedKid) co_return;
    const std::optional<PairedKidDevice> kid = setup_.pairedKid();
    if (!kid || kid->token.isEmpty()) co_return;
    try {
        auto upload = uploadKidTamperEvents(*kid);
        co_await upload;
    } catch (const std::exception& error) {
        qDebug().noquote() << "SyncService: eventos de burla do aparelho não enviados:" << error.what();
    }
    try {
        auto heartbeat = sendKidHeartbeatIfServiceDown(*kid);
        co_await heartbeat;
    } catch (const std::exception& error) {
        qDebug().noquote() << "SyncService: heartbeat do aparelho não enviado:" << error.what();
    }
}

// The counterpart of uploadTamperEvents for a device token. The whole batch goes in one call and
// shares one outcome; there is no sending one by one.
QCoro::Task<void> SyncService::uploadKidTamperEvents(PairedKidDevice kid) {
    auto read = database_.pendingTamperEvents(outbox::kDefaultTamperLimit);
    std::vector<PendingEvent> events = co_await read;
    if (events.empty()) co_return;
    Json rows = Json::array();
    for (const auto& event : events) {
        // The rows carry no device_id, but the id still enters the name-based event id, which
        // therefore equals the one tamperRow would make for the same device.
        const RecordedTamper recorded = burlaGravada(event, kid.deviceId);
        rows.push_back(Json{{"id", recorded.id.toStdString()},
                            {"kind", event.subtype.value_or(QStringLiteral("unknown")).toStdString()},
                            {"detail", recorded.detail},
                            {"occurred_at", isoMillis(event.occurredAt).toStdString()}});
    }
    std::exception_ptr failure;
    try {
        auto call = setup_.kidGateway->call(
            QStringLiteral("device_report_tamper_events"),
            Json{{"p_device_token", kid.token.toStdString()}, {"p_events", std::move(rows)}});
        co_await call;
    } catch (...) {
        // Catches everything and not just RestError, so that the attempts are counted whatever
        // went wrong; the kind of failure is sorted out afterwards.
        failure = std::current_exception();
    }
    if (!failure) {
        auto mark = database_.markEventsUploaded(idsOf(events));
        co_await mark;
    } else {
        // The attempt is counted before the failure is classified, so events that are given up
        // have it counted too.
        auto bump = database_.bumpEventAttempts(idsOf(events));
        co_await bump;
        // The backend refused them for good (a token it no longer knows, rows
        // it will not take): they are given up. Anything else waits for the
        // next cycle.
        const KidCloudFailure kind = classifyKidCloudFailure(failure);
        if (kind == KidCloudFailure::tokenRejected || kind == KidCloudFailure::forbidden ||
            kind == KidCloudFailure::invalidRequest) {
            auto giveUp = database_.markEventsUploaded(idsOf(events));
            co_await giveUp;
        }
    }
    auto counters = refreshCounters();
    co_await counters;
}

// Reads the state on every call, but makes the remote call just for the first one that finds the
// service unreachable.
QCoro::Task<void> SyncService::sendKidHeartbeatIfServiceDown(PairedKidDevice kid) {
    auto readState = setup_.adapter->state();
    const EnforcementState state = co_await readState;
    // A running service reports for itself; only its absence is the app's to
    // tell, once per absence: a heartbeat on every cycle would flood the family
    // with changes that say nothing new.
    if (state.serviceReachable) {
        // Arms the report again, so the next time the service goes missing it is told once more.
        kidServiceDownReported_ = false;
        co_return;
    }
    if (kidServiceDownReported_) co_return;
    auto call = setup_.kidGateway->call(
        QStringLiteral("device_report_heartbeat"),
        Json{{"p_device_token", kid.token.toStdString()},
             {"p_enforcement_state", state.toJson()},
             {"p_active_ruleset_version", state.appliedVersion ? Json(*state.appliedVersion) : Json(nullptr)}});
    co_await call;
    // Set after the call has returned. If the call throws, the flag stays false and the next cycle
    // tries again.
    kidServiceDownReported_ = true;
}

// --- realtime ----------------------------------------------------------------------

QCoro::Task<void> SyncService::ensureRealtime() {
    if (realtimeChannel_) co_return;
    if (!familyId_ || familyId_->isEmpty()) co_return;
    auto client = setup_.runtime.requireClient();
    auto channel = client->channel(QStringLiteral("murvello:") + *familyId_);
    for (const char* table : {"rule_sets", "rules", "device_rule_assignments", "device_commands", "tamper_events",
                              "family_members", "devices"}) {
        const QString name = QString::fromLatin1(table);
        channel->onPostgresChanges(QStringLiteral("*"), QStringLiteral("public"), name,
                                   [this, name](const backend::RealtimeChange& change) {
                                       // A heartbeat changes the device's own row. Without this
                                       // filter that change would start a cycle, whose heartbeat
                                       // would change the row again.
                                       if (name == QLatin1String("devices") && ownHeartbeatOnly(change)) return;
                                       // Collects each table name once, however many of its rows
                                       // change before the list is cleared.
                                       if (!changedTables_.contains(name)) changedTables_ << name;
                                       // A request's state follows its grant command (delivered,
                                       // acknowledged): the device's requests read anew.
                                       if (name == QLatin1String("device_commands")) reportRequestsOf(change);
                                       scheduleSync();
                                   });
    }
    // A changed time request is passed on to its listeners but does not schedule a cycle, unlike
    // the tables above.
    channel->onPostgresChanges(QStringLiteral("*"), QStringLiteral("public"), QStringLiteral("time_requests"),
                               [this](const backend::RealtimeChange& change) { reportRequestsOf(change); });
    realtimeClient_ = client;
    // Stored before subscribe, because the status callback compares against this member and would
    // ignore a status that arrived before it was set.
    realtimeChannel_ = channel;
    // A raw pointer, used for comparison and never dereferenced. Capturing the shared pointer
    // would let the channel's own callback keep the channel alive.
    const backend::RealtimeChannel* handle = channel.get();
    channel->subscribe([this, handle](backend::RealtimeStatus status, const std::optional<QString>& error) {
        // A channel already left may still report its closing.
        if (realtimeChannel_.get() != handle) return;
        SyncStatusChange change;
        change.realtimeConnected = status == backend::RealtimeStatus::subscribed;
        // The message needs an error as well: a channel that closes without one changes the
        // connected flag and shows no text.
        if (status != backend::RealtimeStatus::subscribed && error) change.message = kRealtimeDownMessage;
        emitStatus(change);
    });
    co_return;
}

void SyncService::reportRequestsOf(const backend::RealtimeChange& change) {
    // Prefers the new row and falls back to the old one when the new has no device_id, as with a
    // deleted row. If neither has it as text, nothing is reported.
    const auto& record = change.newRecord.contains("device_id") ? change.newRecord : change.oldRecord;
    const auto device = record.find("device_id");
    if (device != record.end() && device->is_string())
        timeRequestSource_.add(QString::fromStdString(device->get<std::string>()));
}

namespace {

// The columns of a devices row that a heartbeat leaves as they are.
Json ownRowFields(const Json& row) {
    Json fields = Json::object();
    for (const char* column : {"id", "family_member_id", "platform", "name", "os_version", "revoked_at", "time_zone"}) {
        const auto found = row.find(column);
        fields[column] = found != row.end() ? *found : Json(nullptr);
    }
    return fields;
}

}  // namespace

// Sets the row that later changes are compared with. Having it in place spares the one extra cycle
// that the first heartbeat change would otherwise start.
void SyncService::noteOwnDeviceRow(const Json& row) { ownDeviceRow_ = ownRowFields(row); }

// True means that the change brings nothing but a heartbeat and can be ignored. Inserts, deletes,
// rows of other devices and a still unknown own id all give false and so count as news.
bool SyncService::ownHeartbeatOnly(const backend::RealtimeChange& change) {
    if (change.eventType != QLatin1String("UPDATE") || !deviceId_ || deviceId_->isEmpty()) return false;
    const auto id = change.newRecord.find("id");
    if (id == change.newRecord.end() || !id->is_string() || id->get<std::string>() != deviceId_->toStdString())
        return false;
    // The change carries the new row alone: it is weighed against the row as
    // last seen. Unseen yet, the change is taken as news, once.
    const Json fields = ownRowFields(change.newRecord);
    const bool same = ownDeviceRow_ && *ownDeviceRow_ == fields;
    // Stored whether or not it differs, and after the comparison. A renamed device is news once;
    // the next heartbeat carries the same new name and is ignored.
    ownDeviceRow_ = fields;
    return same;
}

// Every call starts the wait anew, so a burst of changes leads to one cycle after it has calmed
// down and not to one per row.
void SyncService::scheduleSync() {
    debounceTimer_.stop();
    debounceTimer_.start();
}

// The pending timer and the collected table names go first, so that changes seen on the old
// channel do not start a cycle after leaving.
void SyncService::leaveRealtime() {
    debounceTimer_.stop();
    changedTables_.clear();
    // The member is emptied before removeChannel, so a closing status reported during the removal
    // no longer matches it and is ignored by the subscribe callback.
    auto channel = std::exchange(realtimeChannel_, nullptr);
    auto client = std::exchange(realtimeClient_, nullptr);
    if (channel && client) client->removeChannel(channel);
    // That callback no longer speaks for the channel left, so the disconnected state is announced
    // here, and only if it was shown as connected.
    if (status_.realtimeConnected) {
        SyncStatusChange change;
        change.realtimeConnected = false;
        emitStatus(change);
    }
}

}  // namespace murvello
