/*
 * Keeps a paired device in step with the backend in cycles: rule sets first, then coin rows up,
 * then coin rows down. The periodic timer, syncSoon() and start() all lead to syncNow(), whose
 * callers share one running cycle through current_. On Windows the cycle pulls the rule sets and
 * handles grant commands itself in backendPull(); on other platforms the adapter pulls them once
 * the native link stands. A revoked device ends the cycle before any coins move. leaveWithPin()
 * stands apart from the cycle: it removes the local rule sets and marks the profile as left.
 */
#include "core/kid/token_sync_service.h"

#include <QCryptographicHash>
#include <QDebug>

#include <map>
#include <set>

#include "core/state/errors.h"
#include "core/kid/grant_time.h"
#include "core/kid/granted_commands.h"
#include "core/kid/kid_cloud_gateway.h"
#include "core/kid/kid_coin_dao.h"
#include "core/kid/kid_pairing_service.h"
#include "core/kid/kid_profile_store.h"
#include "core/kid/kid_wire.h"
#include "core/store/database.h"
#include "util/detached.h"

namespace murvello {

namespace {

using kid_wire::qtext;
using kid_wire::textAt;

QString key(const char* name) { return QString::fromLatin1(name); }

std::string utf8(const QString& text) { return text.toStdString(); }

// Whole seconds, four-digit year: the form the backend keys coin rows by.
QString coinInstant(const QDateTime& instant) {
    return instant.toUTC().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss")) + QLatin1Char('Z');
}

Json coinEventObject(const KidCoinEvent& row) {
    Json event = Json::object();
    event["id"] = utf8(row.id);
    event["minutes"] = row.minutes;
    event["occurred_at"] = utf8(coinInstant(row.occurredAt));
    const std::string detailText = row.detailJson.toStdString();
    Json detail = Json::parse(detailText, nullptr, false);
    // Unreadable detail text parses to a discarded value, which fails the object test, so such a
    // row is sent without a detail instead of being held back.
    if (detail.is_object() && !detail.empty()) event["detail"] = detail;
    return event;
}

}  // namespace

// The default value is the plain failure, which is why readRuleSets() returns an empty RuleSetRead
// on bad answers. The digest is set only when the content was hashed, and backendPull() stores it
// later.
struct TokenSyncService::RuleSetRead {
    RulesetPullOutcome outcome = RulesetPullOutcome::failed;
    std::optional<QString> digest;
};

// The database must be present, since it is dereferenced here already. The timer source may be
// missing and is then filled in, because the scheduling code uses it without a check.
TokenSyncService::TokenSyncService(TokenSyncSetup setup)
    : setup_(std::move(setup)), pauseMark_(*setup_.database, setup_.clock) {
    if (!setup_.timers) setup_.timers = platform::systemTimerSource();
}

TokenSyncService::~TokenSyncService() { quiesce(); }

// Drops the two timer handles only. It does not touch current_, so a cycle already running is not
// cancelled here.
void TokenSyncService::quiesce() {
    periodic_.reset();
    soon_.reset();
}

void TokenSyncService::armPeriodic() {
    // The callback schedules the next round before it starts the cycle, so a slow or failing cycle
    // does not stop the period.
    periodic_ = setup_.timers->schedule(setup_.period.value_or(kPeriod), [this] {
        armPeriodic();
        fireAndForget();
    });
}

void TokenSyncService::fireAndForget() { detached(syncNow(), "token sync"); }

QCoro::Task<void> TokenSyncService::start() {
    if (!setup_.platform) co_return;
    // Drops the handle of an earlier start, so calling this twice does not keep two periodic
    // timers.
    periodic_.reset();
    armPeriodic();
    auto cycle = syncNow();
    co_await std::move(cycle);
}

// One handle is kept: a further call replaces soon_ with a newly scheduled delay.
void TokenSyncService::syncSoon() {
    soon_ = setup_.timers->schedule(kSoonDelay, [this] { fireAndForget(); });
}

// A caller that arrives during a cycle waits for that cycle instead of starting a second one. The
// local completer keeps the shared object alive after runCycle() has cleared current_.
QCoro::Task<TokenSyncReport> TokenSyncService::syncNow() {
    auto completer = current_;
    if (!completer) {
        completer = CycleCompleter::create();
        // Must be set before runCycle() is started. A QCoro task runs at once up to its first
        // suspension, so a cycle that ends right away clears current_ itself; setting it
        // afterwards would leave later callers with a finished cycle.
        current_ = completer;
        detached(runCycle(holdSelf(), completer), "token sync");
    }
    co_return co_await *completer;
}

// The hold is a coroutine parameter, so it lives in the coroutine frame until the cycle has ended.
// The outcome goes to the waiting callers through the completer, as a report or as the exception
// that was caught.
QCoro::Task<void> TokenSyncService::runCycle(BackgroundWork::Hold hold, std::shared_ptr<CycleCompleter> completer) {
    std::exception_ptr failure;
    try {
        co_await cycle();
    } catch (...) {
        failure = std::current_exception();
    }
    // Cleared before the completer is resolved, so a caller that resumes and calls syncNow() again
    // starts a new cycle instead of joining the finished one.
    if (current_ == completer) current_.reset();
    if (failure) {
        completer->fail(failure);
        co_return;
    }
    // Reports are added for cycles that ended without an exception, including those that returned
    // early because the device is not paired.
    reports_.add(TokenSyncReport{});
    completer->complete(TokenSyncReport{});
    (void)hold;
}

// Uses the gateway without a check. cycle() makes sure of it before the coin steps, and
// backendPull() before its own calls.
QCoro::Task<Json> TokenSyncService::call(QString procedure, Json params) {
    auto calling = setup_.gateway->call(procedure, std::move(params));
    co_return co_await std::move(calling);
}

QCoro::Task<void> TokenSyncService::cycle() {
    const KidLink link = setup_.store->link();
    const auto token = setup_.store->deviceToken();
    if (link.status != KidLinkStatus::paired || !token || !setup_.platform) co_return;

    auto awaiting1 = ensureNativeLink(*token);
    const bool linked = co_await std::move(awaiting1);
    RulesetPullOutcome pulled = RulesetPullOutcome::failed;
    // Windows pulls whether or not the link was made. Elsewhere a missing link leaves the outcome
    // as failed for this cycle.
    if (*setup_.platform == TokenSyncPlatform::windows) {
        auto awaiting2 = backendPull(*token);
        pulled = co_await std::move(awaiting2);
    } else if (linked) {
        try {
            const RulesetPullOutcome native = co_await setup_.adapter->pullRulesetsNow();
            pulled = native;
            // Both answers mean the device no longer belongs to a profile, so the profile is
            // marked as left and the outcome becomes revoked, which stops the cycle below.
            if (native == RulesetPullOutcome::revoked || native == RulesetPullOutcome::notPaired) {
                auto awaiting3 = setup_.store->markLeft(KidLeftNotice::device);
                co_await std::move(awaiting3);
                pulled = RulesetPullOutcome::revoked;
            }
        } catch (const std::exception&) {
            pulled = RulesetPullOutcome::failed;
        }
    }
    if (pulled == RulesetPullOutcome::applied && setup_.refreshBlocklists) setup_.refreshBlocklists();
    // Only revocation or a missing gateway stops here. After a failed, paused or unchanged pull
    // the coins are still exchanged.
    if (pulled == RulesetPullOutcome::revoked || !setup_.gateway) co_return;
    // Push and pull are guarded separately, so an error while sending does not keep new rows from
    // being fetched.
    try {
        auto awaiting4 = pushCoins(*token);
        co_await std::move(awaiting4);
    } catch (const std::exception& error) {
        qWarning().noquote() << "TokenSyncService.pushCoins falhou:" << error.what();
    }
    try {
        auto awaiting5 = pullCoins(*token);
        co_await std::move(awaiting5);
    } catch (const std::exception& error) {
        qWarning().noquote() << "TokenSyncService.pullCoins falhou:" << error.what();
    }
}

// True when the profile is already flagged as linked or the hand-off now succeeds. While the flag
// is missing, each cycle tries the hand-off again.
QCoro::Task<bool> TokenSyncService::ensureNativeLink(QString token) {
    const KidLink link = setup_.store->link();
    if (link.profile && link.profile->nativeLinked) co_return true;
    auto handing = KidPairingService::handOff(setup_.adapter, setup_.store, setup_.backendUrl,
                                              setup_.publishableKey, token);
    const auto error = co_await std::move(handing);
    co_return !error.has_value();
}

// Fetches the assigned rule sets with the PIN hashes they need and stores them if they changed. An
// unreadable document or missing hash fails the whole read before the database is written, so the
// stored sets are never a mix of old and new.
QCoro::Task<TokenSyncService::RuleSetRead> TokenSyncService::readRuleSets(QString token) {
    Json params = Json::object();
    params["p_device_token"] = utf8(token);
    Json answer;
    try {
        auto awaiting9 = call(QStringLiteral("device_rulesets_by_token"), params);
        answer = co_await std::move(awaiting9);
    } catch (...) {
        // Only a rejected token counts as revoked. Being offline must stay a plain failure,
        // because backendPull() marks the profile as left on revoked.
        const bool rejected = classifyKidCloudFailure(std::current_exception()) == KidCloudFailure::tokenRejected;
        qWarning().noquote() << "TokenSyncService: device_rulesets_by_token falhou:" << describeError(std::current_exception());
        co_return RuleSetRead{rejected ? RulesetPullOutcome::revoked : RulesetPullOutcome::failed, std::nullopt};
    }
    if (!answer.is_array()) {
        // A server that answers something else than the list cannot be told
        // apart from a broken one by the child: the log says which call it was.
        qWarning().noquote() << "TokenSyncService: device_rulesets_by_token respondeu sem a lista de conjuntos:"
                             << QString::fromStdString(answer.type_name());
        co_return RuleSetRead{};
    }

    std::vector<RuleSetDocument> documents;
    try {
        for (const auto& element : answer) {
            if (!element.is_object()) co_return RuleSetRead{};
            documents.push_back(RuleSetDocument::fromJson(element));
        }
    } catch (const std::exception& error) {
        qWarning().noquote() << "TokenSyncService: device_rulesets_by_token trouxe um documento inválido:" << error.what();
        co_return RuleSetRead{};
    }
    // An empty list leaves the stored sets as they are and carries no digest.
    if (documents.empty()) co_return RuleSetRead{RulesetPullOutcome::unchanged, std::nullopt};

    // Ordered by UTF-16 code unit, as QString compares.
    std::map<QString, QString> hashes;
    for (const auto& document : documents) {
        // A hash is fetched only for a parental document that has a PIN but cannot verify it yet.
        if (document.mode != RuleSetMode::parental || !document.parentalPin || document.parentalPin->canVerify())
            continue;
        Json ask = Json::object();
        ask["p_device_token"] = utf8(token);
        ask["p_rule_set_id"] = utf8(document.rulesetId);
        Json hash;
        try {
            auto awaiting10 = call(QStringLiteral("device_fetch_pin_hash"), ask);
            hash = co_await std::move(awaiting10);
        } catch (...) {
            const bool rejected = classifyKidCloudFailure(std::current_exception()) == KidCloudFailure::tokenRejected;
            co_return RuleSetRead{rejected ? RulesetPullOutcome::revoked : RulesetPullOutcome::failed, std::nullopt};
        }
        // Without the hash the parental set would be stored with a PIN that cannot be checked, so
        // the read fails instead.
        if (!hash.is_string() || hash.get<std::string>().empty()) co_return RuleSetRead{};
        hashes[document.rulesetId] = qtext(hash);
    }

    // The digest covers the answer and the fetched hashes, so a changed PIN hash alone is seen as
    // a change. The order of the rule sets counts too: the same sets listed differently give
    // another digest.
    Json source = Json::object();
    source["rulesets"] = answer;
    Json pins = Json::object();
    for (const auto& [id, hash] : hashes) pins[utf8(id)] = utf8(hash);
    source["pin_hashes"] = pins;
    const std::string compact = source.dump();
    const QString digest = QString::fromLatin1(
        QCryptographicHash::hash(QByteArray::fromStdString(compact), QCryptographicHash::Sha256).toHex());

    auto awaiting11 = setup_.database->setting(key(kid_keys::rulesetsSourceSha));
    const auto stored = co_await std::move(awaiting11);
    if (stored == digest) {
        // An equal digest is not enough: if no document is applied, the sets are written again so
        // that they can be applied.
        const auto applied = co_await setup_.database->appliedDocument();
        if (applied) co_return RuleSetRead{RulesetPullOutcome::unchanged, digest};
    }

    const QDateTime now = setup_.clock().toUTC();
    for (auto& document : documents) {
        // Puts the fetched hash into the document just before it is stored and keeps who set the
        // PIN.
        auto found = hashes.find(document.rulesetId);
        if (found == hashes.end()) continue;
        ParentalPin pin;
        pin.argon2Hash = found->second;
        pin.present = true;
        pin.setBy = document.parentalPin ? document.parentalPin->setBy : std::nullopt;
        document.parentalPin = pin;
    }
    // The callback gets one fixed instant, so every rule it is asked about is judged at the same
    // time.
    auto replacing = setup_.database->replaceAssignedRuleSets(
        documents, [now](const Rule& rule) { return preservaRegraLocal(rule, now); });
    co_await std::move(replacing);
    // Applied here means written to the database. The digest is handed back rather than saved,
    // since saving it now would make the next cycle skip sets that the service had refused.
    co_return RuleSetRead{RulesetPullOutcome::applied, digest};
}

// A failed call or an answer that is not a list gives an empty array, so the pull goes on without
// commands.
QCoro::Task<Json> TokenSyncService::pendingCommands(QString token) {
    Json params = Json::object();
    params["p_device_token"] = utf8(token);
    Json commands = Json::array();
    try {
        auto awaiting12 = call(QStringLiteral("device_pending_commands"), params);
        Json answer = co_await std::move(awaiting12);
        if (answer.is_array()) {
            for (const auto& element : answer) {
                if (element.is_object()) commands.push_back(element);
            }
        }
    } catch (const std::exception& error) {
        qDebug().noquote() << "TokenSyncService.pendingCommands falhou:" << error.what();
    }
    co_return commands;
}

// Stores the rule sets, adds granted time, applies both together and only then acknowledges the
// commands. While the pause mark is active none of this happens, and the commands stay pending.
QCoro::Task<RulesetPullOutcome> TokenSyncService::backendPull(QString token) {
    if (co_await pauseMark_.isActive()) co_return RulesetPullOutcome::paused;
    if (!setup_.gateway) co_return RulesetPullOutcome::failed;

    auto awaiting13 = readRuleSets(token);
    const RuleSetRead read = co_await std::move(awaiting13);
    if (read.outcome == RulesetPullOutcome::revoked) {
        co_await setup_.store->markLeftAwaitingPin();
        co_return RulesetPullOutcome::revoked;
    }

    auto awaiting14 = pendingCommands(token);
    const Json commands = co_await std::move(awaiting14);
    // Grant commands in order: id and, for a refused one, its error text.
    std::vector<std::pair<QString, std::optional<QString>>> handled;
    GrantedCommands granted(*setup_.database);
    bool added = false;
    for (const auto& command : commands) {
        const auto id = textAt(command, "id");
        // Commands of another kind, or without a readable id, are passed over without an
        // acknowledgement.
        if (textAt(command, "cmd") != QStringLiteral("grant_time") || !id) continue;
        // Read anew for each command: with two grants for the same rule set, the second must build
        // on the document that already holds the first, or its write would drop that rule.
        const auto assigned = co_await setup_.database->assignedRuleSets();
        const Json params = command.contains("params") && command["params"].is_object() ? command["params"] : Json::object();
        const auto parsed = GrantTimeCommand::parse(params, assigned);
        if (const auto* rejected = std::get_if<GrantTimeRejected>(&parsed.value)) {
            handled.emplace_back(*id, wireCode(ackErrorOf(rejected->rejection)));
            continue;
        }
        // Listed before the repeat checks below, so a grant stored in an earlier cycle is
        // acknowledged again without being added twice.
        handled.emplace_back(*id, std::nullopt);
        const auto& accepted = std::get<GrantTimeAccepted>(parsed.value).command;
        // Derived from the command id, so the same command always leads to the same rule: command
        // "42" gives "grant-42".
        const QString ruleId = QStringLiteral("grant-") + *id;
        // Handled in an earlier cycle whose acknowledgement was lost: the
        // record says so even after the grant's rule has expired and gone.
        auto lookup = granted.contains(*id, setup_.clock().toUTC());
        if (co_await std::move(lookup)) continue;
        for (const auto& document : assigned) {
            if (document.rulesetId != accepted.ruleSetId) continue;
            if (document.ruleById(ruleId)) break;  // handled in an earlier cycle
            const QDateTime now = setup_.clock().toUTC();
            // The rule is written before the record. If the work stops between the two, ruleById()
            // finds the rule next time; the other way round, the record would make the next cycle
            // skip a grant that was never stored.
            auto awaiting15 = setup_.database->upsertRuleSet(withGrantRule(document, accepted, ruleId, now));
            co_await std::move(awaiting15);
            auto recording = granted.record(*id, now);
            co_await std::move(recording);
            added = true;
            break;
        }
    }

    const bool stored = read.outcome == RulesetPullOutcome::applied;
    // Applying is skipped when neither a new rule set nor a new grant was written.
    if (stored || added) {
        try {
            if (setup_.applyLocalDocuments) {
                auto applying = setup_.applyLocalDocuments();
                co_await std::move(applying);
            }
        } catch (const std::exception& error) {
            qDebug().noquote() << "TokenSyncService.applyLocalDocuments falhou:" << error.what();
        }
        auto awaiting16 = setup_.database->watchAppliedMetadata().get();
        const auto record = co_await std::move(awaiting16);
        // Kept only when the service took the document, so a refused one is
        // pulled and applied again next cycle.
        if (stored && read.digest && (!record || !record->lastError)) {
            auto awaiting17 = setup_.database->putSetting(key(kid_keys::rulesetsSourceSha), *read.digest);
            co_await std::move(awaiting17);
        }
    }

    // Comes after storing and applying, so a command interrupted before this point is still
    // pending and is delivered again.
    for (const auto& [id, error] : handled) {
        Json ack = Json::object();
        ack["p_device_token"] = utf8(token);
        ack["p_command_id"] = utf8(id);
        // The error member is present only for a rejected grant.
        if (error) ack["p_error"] = utf8(*error);
        try {
            auto awaiting18 = call(QStringLiteral("device_ack_command"), ack);
            co_await std::move(awaiting18);
        } catch (const std::exception& failure) {
            qDebug().noquote() << "TokenSyncService.ackCommand falhou:" << failure.what();
            // The record is kept when the acknowledgement fails; the next cycle then repeats the
            // acknowledgement without granting the time again.
            continue;
        }
        // Accepted: the command is no longer pending, so its record can go.
        auto forgetting = granted.forget(id, setup_.clock().toUTC());
        co_await std::move(forgetting);
    }
    // A new grant counts as applied even when the rule sets were unchanged or could not be read,
    // and cycle() then refreshes the blocklists.
    co_return (stored || added) ? RulesetPullOutcome::applied : read.outcome;
}

QCoro::Task<void> TokenSyncService::pushCoins(QString token) {
    KidCoinDao dao(*setup_.database);
    // A batch goes again only when the backend stamped something of it: an
    // answer that names none of the rows would otherwise repeat it for ever.
    for (int batch = 0; batch < kMaxCoinPushBatches; ++batch) {
        auto awaiting19 = dao.pendingUpload(kCoinBatch);
        const QList<KidCoinEvent> rows = co_await std::move(awaiting19);
        if (rows.isEmpty()) co_return;
        Json events = Json::array();
        // The ids of this batch. Answers are checked against it, so an id that was not sent never
        // marks a local row.
        std::set<QString> sent;
        for (const auto& row : rows) {
            events.push_back(coinEventObject(row));
            sent.insert(row.id);
        }
        Json params = Json::object();
        params["p_device_token"] = utf8(token);
        params["p_events"] = events;
        auto awaiting20 = call(QStringLiteral("device_report_coin_events"), params);
        const Json answer = co_await std::move(awaiting20);
        if (!answer.is_object()) co_return;

        // Counts the ids the answer names, including ones that were not sent; the two lists below
        // hold only rows of this batch.
        int listed = 0;
        QStringList accepted;
        KidCoinRefusals refused;
        if (auto found = answer.find("accepted"); found != answer.end() && found->is_array()) {
            for (const auto& id : *found) {
                if (!id.is_string()) continue;
                ++listed;
                if (sent.count(qtext(id))) accepted << qtext(id);
            }
        }
        if (auto found = answer.find("refused"); found != answer.end() && found->is_array()) {
            for (const auto& entry : *found) {
                const auto id = textAt(entry, "id");
                if (!id) continue;
                ++listed;
                if (!sent.count(*id)) continue;
                auto reason = entry.find("reason");
                QString text;
                // A reason that is not text is kept as its JSON text, and a missing one becomes an
                // empty text.
                if (reason != entry.end()) text = reason->is_string() ? qtext(*reason) : QString::fromStdString(reason->dump());
                refused.emplace_back(*id, text);
            }
        }
        const QDateTime now = setup_.clock().toUTC();
        if (!accepted.isEmpty()) {
            auto marking = dao.markSynced(accepted, now);
            co_await std::move(marking);
        }
        if (!refused.empty()) {
            auto marking = dao.markRefused(refused, now);
            co_await std::move(marking);
        }
        const auto stamped = static_cast<std::size_t>(accepted.size()) + refused.size();
        // Another batch follows only if this one was full, the answer named at least as many ids
        // and some row was stamped. A batch that is not full was the last of the pending rows.
        if (rows.size() < kCoinBatch || listed < kCoinBatch || stamped == 0) co_return;
    }
}

QCoro::Task<void> TokenSyncService::pullCoins(QString token) {
    KidCoinDao dao(*setup_.database);
    auto awaiting21 = setup_.database->setting(key(kid_keys::coinCursor));
    // Without a stored cursor the first call sends null for p_since.
    std::optional<QString> cursor = co_await std::move(awaiting21);
    for (int page = 0; page < kMaxCoinPullPages; ++page) {
        Json params = Json::object();
        params["p_device_token"] = utf8(token);
        params["p_since"] = cursor ? Json(utf8(*cursor)) : Json(nullptr);
        auto awaiting22 = call(QStringLiteral("device_member_coin_events"), params);
        const Json answer = co_await std::move(awaiting22);
        if (!answer.is_object()) co_return;
        if (auto events = answer.find("events"); events != answer.end() && events->is_array()) {
            for (const auto& event : *events) {
                if (!event.is_object()) continue;
                const auto id = textAt(event, "id");
                const auto kind = textAt(event, "kind");
                const auto day = textAt(event, "day");
                const auto sourceId = textAt(event, "source_id");
                auto minutes = event.find("minutes");
                // An event lacking a needed member is skipped alone; the rest of the page is
                // stored and the cursor still moves on.
                if (!id || !kind || !day || !sourceId || minutes == event.end() || !minutes->is_number()) continue;
                auto instant = [&](const char* name) -> std::optional<QDateTime> {
                    auto found = event.find(name);
                    if (found == event.end()) return std::nullopt;
                    return parseKidInstant(found->is_string() ? qtext(*found) : QString::fromStdString(found->dump()));
                };
                const auto occurredAt = instant("occurred_at");
                const auto receivedAt = instant("received_at");
                if (!occurredAt || !receivedAt) continue;
                // Fractional minutes are cut toward zero: 2.7 becomes 2.
                const std::int64_t whole = minutes->is_number_float() ? static_cast<std::int64_t>(minutes->get<double>())
                                                                      : minutes->get<std::int64_t>();
                nlohmann::json detail = nlohmann::json::object();
                if (auto found = event.find("detail"); found != event.end() && found->is_object())
                    detail = nlohmann::json::parse(found->dump());
                auto awaiting23 = dao.upsertFromServer(*id, *kind, *day, whole, *sourceId, *occurredAt, *receivedAt, detail);
                co_await std::move(awaiting23);
            }
        }
        // Saved only after the rows of the page are stored, so an interruption fetches the page
        // again instead of losing it. Without a new cursor the old one stays in use.
        if (const auto next = textAt(answer, "cursor"); next && !next->isEmpty()) {
            auto awaiting24 = setup_.database->putSetting(key(kid_keys::coinCursor), *next);
            co_await std::move(awaiting24);
            cursor = next;
        }
        auto more = answer.find("has_more");
        // Anything but a true has_more ends the loop, and the page limit ends it even if the
        // backend keeps announcing more.
        if (more == answer.end() || !more->is_boolean() || !more->get<bool>()) co_return;
    }
}

// With a parental document applied, the adapter must accept the PIN before anything local is
// removed, so a wrong PIN or a failed call leaves the device as it was.
QCoro::Task<KidLeaveResult> TokenSyncService::leaveWithPin(QString pin) {
    const auto applied = co_await setup_.database->appliedDocument();
    if (applied && applied->mode == RuleSetMode::parental) {
        try {
            auto awaiting25 = setup_.adapter->clearRuleSet(UnlockProof(PinProof{pin}));
            co_await std::move(awaiting25);
        } catch (const EnforcementException& error) {
            // A wrong proof and a missing one both come back as a wrong PIN; other errors are a
            // general failure.
            if (error.code() == QLatin1String("proof_invalid") || error.code() == QLatin1String("proof_required"))
                co_return KidLeaveResult::wrongPin;
            co_return KidLeaveResult::failed;
        } catch (const std::exception&) {
            co_return KidLeaveResult::failed;
        }
    }
    // Exceptions from here on reach the caller. The profile is marked as left last, so an error in
    // an earlier step leaves it paired and leaving can be tried again.
    auto awaiting26 = setup_.database->replaceAssignedRuleSets({});
    co_await std::move(awaiting26);
    co_await setup_.database->clearAppliedDocument();
    co_await pauseMark_.clear();
    auto awaiting27 = setup_.store->markLeft(KidLeftNotice::computer);
    co_await std::move(awaiting27);
    co_return KidLeaveResult::left;
}

// Declared with a name only, without a function that builds the service, unlike
// kidTimeRequestServiceProvider.
const state::Provider<std::shared_ptr<TokenSyncService>> tokenSyncServiceProvider{"tokenSyncServiceProvider"};

}  // namespace murvello
