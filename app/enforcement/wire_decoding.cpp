/*
 * Turns the service's loosely shaped JSON into the app's typed states, events and errors. Key
 * lookup and value conversion form the lower layer: a lookup gives a pointer or null, and each
 * converter accepts null, so the two chain without checks between them. On top of them, a state
 * reply is either decoded field by field or derived from a status document, and an event is sorted
 * by its kind into one typed event or none. Service error codes are first narrowed to a fixed set,
 * from which a default Portuguese message is chosen when the service sent none. Nothing is kept
 * between calls.
 */
#include "enforcement/wire_decoding.h"

#include "core/rule_set/rule_set_document.h"

#include <cmath>
#include <limits>

namespace murvello {

namespace {

// Joins the parts between underscores and raises the first letter of each part after the first:
// "applied_version" gives "appliedVersion". Empty parts are skipped, so "a__b" gives "aB". A key
// without an underscore comes back as it is, which readKey uses to avoid a second identical
// lookup.
QString snakeToCamel(const QString& key) {
    if (!key.contains(QLatin1Char('_'))) return key;
    const QStringList parts = key.split(QLatin1Char('_'));
    QString out = parts.first();
    for (qsizetype i = 1; i < parts.size(); ++i) {
        const QString& part = parts.at(i);
        if (part.isEmpty()) continue;
        out += part.left(1).toUpper() + part.mid(1);
    }
    return out;
}

// Puts an underscore before each ASCII capital and lowers it: "appliedVersion" gives
// "applied_version". Capitals in a row are split one by one, so "dnsURL" gives "dns_u_r_l".
QString camelToSnake(const QString& key) {
    QString out;
    for (QChar c : key) {
        if (c >= QLatin1Char('A') && c <= QLatin1Char('Z')) {
            out += QLatin1Char('_');
            out += c.toLower();
        } else {
            out += c;
        }
    }
    // A leading capital would otherwise leave an underscore in front: "State" becomes "_state" and
    // then "state".
    if (out.startsWith(QLatin1Char('_'))) out.remove(0, 1);
    return out;
}

// Exact lookup with no second case form. The pointer leads into the object passed in, so that
// object must outlive it and stay unchanged while it is used.
const Json* find(const Json& object, const QString& key) {
    if (!object.is_object()) return nullptr;
    auto found = object.find(key.toStdString());
    return found == object.end() ? nullptr : &*found;
}

QString fromWire(const std::string& text) { return QString::fromStdString(text); }

// Missing, null and empty values all become an empty text, which matches none of the synonyms
// below and so ends in each parser's last return.
QString lowerText(const Json* value) { return asOptionalString(value).value_or(QString()).toLower(); }

}  // namespace

// Tries the key as given, then its camelCase form, then its snake_case form, and the first one
// present wins. Presence is what counts: a key holding null is returned as a pointer to that null,
// and the other form is not tried. The result points into the object, with the same lifetime rule
// as find.
const Json* readKey(const Json& object, const QString& key) {
    if (const Json* value = find(object, key)) return value;
    const QString camel = snakeToCamel(key);
    if (camel != key) {
        if (const Json* value = find(object, camel)) return value;
    }
    const QString snake = camelToSnake(key);
    if (snake == key) return nullptr;
    return find(object, snake);
}

std::optional<std::int64_t> asOptionalInt(const Json* value) {
    if (!value) return std::nullopt;
    if (value->is_number_integer()) {
        // Integers at or above zero are normally parsed as unsigned, so an ordinary 5 takes this
        // branch and negative numbers take the one below.
        if (value->is_number_unsigned()) {
            const auto u = value->get<std::uint64_t>();
            // Above 2^63 - 1 the cast would give a negative number, so such a value counts as
            // none.
            if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
            return static_cast<std::int64_t>(u);
        }
        return value->get<std::int64_t>();
    }
    if (value->is_number_float()) {
        // The fraction is dropped toward zero: 3.9 gives 3 and -3.9 gives -3.
        const double d = std::trunc(value->get<double>());
        // Casting a double outside the 64-bit range is undefined in C++. The limit of 9.2e18 sits
        // a little under 2^63, about 9.223e18, so whatever passes can be cast; NaN and infinity
        // stop here too.
        if (!std::isfinite(d) || d < -9.2e18 || d > 9.2e18) return std::nullopt;
        return static_cast<std::int64_t>(d);
    }
    if (value->is_string()) {
        bool ok = false;
        const qlonglong parsed = fromWire(value->get<std::string>()).toLongLong(&ok);
        // The whole text must be an integer in range: "12" is read, while "12.5" and "" fall
        // through to none. Booleans, null, arrays and objects end there as well.
        if (ok) return parsed;
    }
    return std::nullopt;
}

std::optional<QString> asOptionalString(const Json* value) {
    if (!value || value->is_null()) return std::nullopt;
    // A number or boolean becomes its JSON form, so 7 reads as "7" and true as "true"; an object
    // or array becomes its whole JSON text.
    QString text = value->is_string() ? fromWire(value->get<std::string>()) : fromWire(value->dump());
    if (text.isEmpty()) return std::nullopt;
    return text;
}

// Numbers are true unless they are zero, and a few words are read in any letter case. Null,
// arrays, objects and other words such as "on" give the fallback, so the caller's choice of
// fallback decides what an unreadable value means.
bool asBool(const Json* value, bool fallback) {
    if (!value) return fallback;
    if (value->is_boolean()) return value->get<bool>();
    if (value->is_number()) return value->get<double>() != 0.0;
    if (value->is_string()) {
        const QString text = fromWire(value->get<std::string>()).toLower();
        if (text == QLatin1String("true") || text == QLatin1String("1") || text == QLatin1String("yes")) return true;
        if (text == QLatin1String("false") || text == QLatin1String("0") || text == QLatin1String("no")) return false;
    }
    return fallback;
}

// Returns a copy, and an empty object for anything that is not an object. Callers can thus look up
// keys in a missing section and simply find none. Pointers read from the result belong to that
// copy, so it has to be held in a variable while they are in use.
Json asJsonMap(const Json* value) { return value && value->is_object() ? *value : Json::object(); }

QStringList asStringList(const Json* value) {
    QStringList out;
    if (!value || !value->is_array()) return out;
    for (const Json& element : *value) {
        // Null and empty elements are dropped, and other non-text elements are kept as their JSON
        // text: ["a", null, 3] gives "a" and "3".
        QString text = element.is_null() ? QString() : element.is_string() ? fromWire(element.get<std::string>())
                                                                             : fromWire(element.dump());
        if (!text.isEmpty()) out.push_back(text);
    }
    return out;
}

QDateTime parseInstant(const Json* value, const std::function<QDateTime()>& now) {
    if (auto text = asOptionalString(value)) {
        // The rule model's reader is the one ISO 8601 reading of the app; the
        // service's JSON is read leniently, so a bad text becomes "now".
        try {
            // The text argument selects the overload that reads a QString, not this function
            // again. Only RuleSetReadError is turned into the current time; another exception
            // would pass through to the caller.
            return murvello::parseInstant(*text);
        } catch (const RuleSetReadError&) {
        }
    }
    return now ? now().toUTC() : QDateTime::currentDateTimeUtc();
}

// Unknown or missing text means inactive, so protection is reported only when the service names a
// state known here.
EnforcementStatus parseEnforcementStatus(const Json* value) {
    const QString text = lowerText(value);
    if (text == QLatin1String("active")) return EnforcementStatus::active;
    if (text == QLatin1String("degraded") || text == QLatin1String("partial")) return EnforcementStatus::degraded;
    return EnforcementStatus::inactive;
}

// Only the lower tiers are recognised by name; any other text, and a missing value, gives
// hardened.
EnforcementTier parseTier(const Json* value) {
    const QString text = lowerText(value);
    if (text == QLatin1String("unavailable") || text == QLatin1String("none")) return EnforcementTier::unavailable;
    if (text == QLatin1String("standard") || text == QLatin1String("basic")) return EnforcementTier::standard;
    return EnforcementTier::hardened;
}

std::optional<EnforcementPermission> parsePermission(const Json* value) {
    const QString t = lowerText(value);
    // Compares against the lowered text, so the names listed must be in lower case. That is why
    // "deviceadmin" stands beside "device_admin": it is what "deviceAdmin" becomes.
    auto is = [&t](std::initializer_list<const char*> names) {
        for (const char* name : names) {
            if (t == QLatin1String(name)) return true;
        }
        return false;
    };
    if (is({"accessibility", "accessibility_service"})) return EnforcementPermission::accessibility;
    if (is({"vpn", "vpn_service"})) return EnforcementPermission::vpn;
    if (is({"overlay", "draw_overlays"})) return EnforcementPermission::overlay;
    if (is({"device_admin", "deviceadmin"})) return EnforcementPermission::deviceAdmin;
    if (is({"notifications", "notification"})) return EnforcementPermission::notifications;
    if (is({"battery_optimization", "batteryoptimization"})) return EnforcementPermission::batteryOptimization;
    if (is({"usage_stats", "usagestats"})) return EnforcementPermission::usageStats;
    if (is({"windows_service", "windowsservice", "service"})) return EnforcementPermission::windowsService;
    return std::nullopt;
}

std::optional<BlockHitTargetType> parseBlockHitTargetType(const Json& detail) {
    std::optional<QString> text = asOptionalString(readKey(detail, QStringLiteral("target_type")));
    // The second key is read only when the first has no text. A first key with an unknown word
    // still wins: "target_type" of "url" beside "surface" of "dns" gives none.
    if (!text) text = asOptionalString(readKey(detail, QStringLiteral("surface")));
    const QString t = text.value_or(QString()).toLower();
    if (t == QLatin1String("domain") || t == QLatin1String("dns") || t == QLatin1String("site") ||
        t == QLatin1String("hostname")) {
        return BlockHitTargetType::domain;
    }
    if (t == QLatin1String("app") || t == QLatin1String("package") || t == QLatin1String("executable")) {
        return BlockHitTargetType::app;
    }
    return std::nullopt;
}

EnforcementState decodeEnforcementState(const Json& payload) {
    // The pointers below lead into this local copy, and what the state keeps is copied out of it
    // before the return.
    const Json map = asJsonMap(&payload);
    EnforcementState state;
    // An empty object and a payload that is not an object both end here, with a reason telling
    // that the state was not consulted yet and the other fields at their defaults.
    if (map.empty()) {
        state.reasons = {QStringLiteral("Estado ainda não consultado.")};
        return state;
    }
    // This field, the gate, the two lists and the parental pair are looked up in snake_case only
    // and converted strictly. A value of the wrong type leaves the field as it was, instead of
    // being coerced as the status, version and reasons below are.
    if (const Json* v = find(map, QStringLiteral("usage_access_granted")); v && v->is_boolean()) {
        state.usageAccessGranted = v->get<bool>();
    }
    if (const Json* v = find(map, QStringLiteral("telemetry_gate")); v && v->is_string() && !v->empty()) {
        const std::string& text = v->get_ref<const std::string&>();
        // Json's own empty() is false for every string, even "", so this check is the one that
        // keeps an empty gate out.
        if (!text.empty()) state.telemetryGate = fromWire(text);
    }
    // All or nothing, unlike asStringList: a single element that is not text makes the whole list
    // absent. An empty array still gives a present, empty list, which keeps "none" apart from "not
    // reported".
    auto textList = [](const Json* v) -> std::optional<QStringList> {
        if (!v || !v->is_array()) return std::nullopt;
        QStringList out;
        for (const Json& element : *v) {
            if (!element.is_string()) return std::nullopt;
            out.push_back(fromWire(element.get<std::string>()));
        }
        return out;
    };
    state.activeGrants = textList(find(map, QStringLiteral("active_grants")));
    if (auto categories = textList(find(map, QStringLiteral("categories_in_use")))) {
        categories->removeDuplicates();
        state.categoriesInUse = std::move(categories);
    }
    const Json* status = readKey(map, QStringLiteral("state"));
    // The second key also stands in when the first is present but null or empty.
    if (!asOptionalString(status)) status = readKey(map, QStringLiteral("status"));
    state.status = parseEnforcementStatus(status);
    state.appliedVersion = asOptionalInt(readKey(map, QStringLiteral("applied_version")));
    state.reasons = asStringList(readKey(map, QStringLiteral("reasons")));

    const Json* id = find(map, QStringLiteral("parental_rule_set_id"));
    const Json* version = find(map, QStringLiteral("parental_version"));
    // With neither key present the parental field is left untouched, meaning nothing was reported.
    // Both null, or one null and the other missing, means no parental rule set is applied. A
    // non-empty id with an integer version means one is. A mixed pair, such as an id with a null
    // version, leaves the field untouched too.
    if (id || version) {
        const bool idNull = !id || id->is_null();
        const bool versionNull = !version || version->is_null();
        if (idNull && versionNull) {
            state.parental = NoParentalApplied{};
        } else if (id && id->is_string() && !id->get_ref<const std::string&>().empty() && version &&
                   version->is_number_integer()) {
            state.parental = ParentalApplied{fromWire(id->get<std::string>()), version->get<std::int64_t>()};
        }
    }
    return state;
}

EnforcementState enforcementStateFromReply(const Json& payload) {
    const Json map = asJsonMap(&payload);
    // A service that speaks the state object itself is read as such.
    static const char* const kStateKeys[] = {"state",          "status",           "applied_version",
                                             "reasons",        "usage_access_granted", "telemetry_gate",
                                             "active_grants",  "categories_in_use", "parental_rule_set_id",
                                             "parental_version"};
    bool speaksState = false;
    // Presence alone decides, in either case form and even with a null value. One of these keys is
    // enough to send the reply to decodeEnforcementState, also when "enforcing" is there as well.
    for (const char* key : kStateKeys) speaksState = speaksState || readKey(map, QString::fromLatin1(key));
    const Json* enforcing = readKey(map, QStringLiteral("enforcing"));
    if (speaksState || !enforcing) return decodeEnforcementState(payload);

    // The Windows service answers get_state with its own status document
    // ("enforcing", "ruleset", "dns_proxy", "wfp", ...). The app's screens, the
    // heartbeat and the block-list service want status, applied version and
    // reasons, so they are derived here:
    // - active while the service enforces an applied rule set; degraded when it
    //   does but its filters recorded a failure or its DNS proxy is not running,
    //   since part of the blocking is then missing; inactive with no rule set.
    // - the applied version is the applied rule set's own version.
    // - the reasons are the service's health fields in words: the filters' last
    //   error (the service's own Portuguese text), the stopped DNS proxy, and the
    //   absence of a rule set.
    // Categories in use and the parental report stay absent: the document does
    // not list categories, and the callers fall back to the applied document.
    EnforcementState state;
    const Json ruleset = asJsonMap(readKey(map, QStringLiteral("ruleset")));
    state.appliedVersion = asOptionalInt(readKey(ruleset, QStringLiteral("version")));
    // The fallback is false, so a null or unreadable value counts as not enforcing.
    const bool isEnforcing = asBool(enforcing);

    // Gathered before the status is chosen, because an enforcing service with any entry here is
    // degraded. With enforcing true and the proxy's running false, the result is degraded with
    // that one reason.
    QStringList trouble;
    const Json wfp = asJsonMap(readKey(map, QStringLiteral("wfp")));
    if (auto lastError = asOptionalString(readKey(wfp, QStringLiteral("last_error")))) trouble.push_back(*lastError);
    const Json dns = asJsonMap(readKey(map, QStringLiteral("dns_proxy")));
    // Only a value that clearly reads as false counts as trouble. A missing key is passed over,
    // and the fallback of true does the same for an unreadable value.
    if (const Json* running = readKey(dns, QStringLiteral("running")); running && !asBool(running, true)) {
        trouble.push_back(QStringLiteral("O proxy DNS do serviço de proteção não está em execução."));
    }
    if (!isEnforcing) {
        state.status = EnforcementStatus::inactive;
        state.reasons.push_back(QStringLiteral("Nenhum conjunto de regras está aplicado no serviço de proteção."));
    } else {
        state.status = trouble.isEmpty() ? EnforcementStatus::active : EnforcementStatus::degraded;
    }
    // Added in both cases, so an inactive service lists the missing rule set first and its
    // troubles after it.
    state.reasons += trouble;
    return state;
}

std::optional<EnforcementEvent> decodeEnforcementEvent(const Json& eventObject,
                                                       const std::function<QDateTime()>& now) {
    const Json event = asJsonMap(&eventObject);
    // The kind is compared below exactly as sent, without lowering its case, so "Tamper" would be
    // an unknown kind and give none.
    const std::optional<QString> kind = asOptionalString(readKey(event, QStringLiteral("kind")));
    if (!kind) return std::nullopt;
    // Shared by every kind of event: one without a readable time is still kept and carries the
    // current time.
    const QDateTime occurredAt = parseInstant(readKey(event, QStringLiteral("occurred_at")), now);
    const Json detail = asJsonMap(readKey(event, QStringLiteral("detail")));
    auto text = [&detail](const char* key) { return asOptionalString(readKey(detail, QString::fromLatin1(key))); };

    if (*kind == QLatin1String("block_hit")) {
        // The first of the three keys that holds text names the target. Without one there is
        // nothing to report and the event is dropped, whereas a missing rule id or target type
        // only leaves that field empty.
        std::optional<QString> target = text("target");
        if (!target) target = text("identifier");
        if (!target) target = text("hostname");
        if (!target) return std::nullopt;
        return BlockHitEvent{occurredAt, *target, text("rule_id"), parseBlockHitTargetType(detail)};
    }
    if (*kind == QLatin1String("tamper")) {
        // This is the kind inside the detail, apart from the event's own kind above. A tamper
        // event is never dropped for lacking it: it becomes "unknown", and the whole detail
        // travels along.
        std::optional<QString> tamperKind = text("kind");
        if (!tamperKind) tamperKind = text("tamper_kind");
        return TamperEvent{occurredAt, tamperKind.value_or(QStringLiteral("unknown")), detail};
    }
    if (*kind == QLatin1String("permission_revoked")) {
        auto permission = parsePermission(readKey(detail, QStringLiteral("permission")));
        if (!permission) return std::nullopt;
        return PermissionRevokedEvent{occurredAt, *permission};
    }
    if (*kind == QLatin1String("service_health")) {
        const Json* up = readKey(detail, QStringLiteral("is_up"));
        // An explicit null is treated like a missing key. When neither key gives a readable value,
        // the fallback reports the service as up.
        if (!up || up->is_null()) up = readKey(detail, QStringLiteral("up"));
        return ServiceHealthEvent{occurredAt, asBool(up, true)};
    }
    if (*kind == QLatin1String("unlock_ready")) {
        auto token = text("token");
        if (!token) return std::nullopt;
        return UnlockReadyEvent{occurredAt, *token};
    }
    return std::nullopt;
}

// Narrows the service's codes to the eight listed first, which pass through unchanged. Known
// synonyms are folded into one of them, and everything else, including a missing or empty code,
// becomes "internal". The comparison is exact and case matters.
QString mapEnforcementErrorCode(const std::optional<QString>& serviceCode) {
    if (!serviceCode || serviceCode->isEmpty()) return QStringLiteral("internal");
    const QString& code = *serviceCode;
    for (const char* same : {"proof_required", "proof_invalid", "unlock_not_ready", "permission_denied",
                             "service_unavailable", "invalid_document", "slack_cap", "internal"}) {
        if (code == QLatin1String(same)) return code;
    }
    // "unsupported_version" counts as an unavailable service, while "unsupported_version_document"
    // further down concerns the rule set and becomes "invalid_document".
    if (code == QLatin1String("unsupported_version") || code == QLatin1String("service_stopped") ||
        code == QLatin1String("pipe_unavailable")) {
        return QStringLiteral("service_unavailable");
    }
    if (code == QLatin1String("pin_not_set")) return QStringLiteral("proof_required");
    if (code == QLatin1String("checksum_mismatch") || code == QLatin1String("unsupported_version_document")) {
        return QStringLiteral("invalid_document");
    }
    if (code == QLatin1String("missing_permission") || code == QLatin1String("permission_revoked")) {
        return QStringLiteral("permission_denied");
    }
    return QStringLiteral("internal");
}

// Expects a code already narrowed by mapEnforcementErrorCode. A raw service code such as
// "pin_not_set" would get the general text of the last line, which is also the one for "internal".
QString defaultMessageForCode(const QString& code) {
    if (code == QLatin1String("proof_required")) {
        return QStringLiteral("Para desativar a proteção é preciso concluir a fricção ou informar o PIN.");
    }
    if (code == QLatin1String("proof_invalid")) return QStringLiteral("A prova enviada não foi aceita. Tente novamente.");
    if (code == QLatin1String("unlock_not_ready")) {
        return QStringLiteral("O tempo de espera ainda não terminou. Aguarde para desativar.");
    }
    if (code == QLatin1String("permission_denied")) {
        return QStringLiteral("Falta uma permissão do sistema para esta operação funcionar.");
    }
    if (code == QLatin1String("service_unavailable")) {
        return QStringLiteral("O serviço de proteção não está disponível neste momento.");
    }
    if (code == QLatin1String("invalid_document")) {
        return QStringLiteral("O conjunto de regras recebido é inválido; o anterior continua valendo.");
    }
    if (code == QLatin1String("slack_cap")) return QStringLiteral("O limite de minutos trocados hoje já foi alcançado.");
    return QStringLiteral("Não foi possível concluir a operação.");
}

EnforcementException enforcementErrorFrom(const std::optional<QString>& serviceCode,
                                          const std::optional<QString>& message) {
    const QString code = mapEnforcementErrorCode(serviceCode);
    // Trimming only serves to detect a blank message; one with content is passed on as the service
    // wrote it, outer spaces included.
    if (message && !message->trimmed().isEmpty()) return EnforcementException(code, *message);
    return EnforcementException(code, defaultMessageForCode(code));
}

}  // namespace murvello
