/*
 * Converts rule-set documents between JSON and typed structs, and derives the next version of a
 * document. Reading runs top down: RuleSetDocument::fromJson calls the fromJson of each part,
 * these use the json_read helpers, and validateModesAndQuotas then checks ids across the lists.
 * The first problem found throws, so no partly read document is returned. Writing mirrors this
 * through toJson and leaves out optional parts that are absent. schemaVersionFor serves both
 * reading and editing by telling when a document needs schema version 2.
 */
#include "core/rule_set/rule_set_document.h"

#include <QDate>
#include <QSet>
#include <QTime>

#include <algorithm>

#include "core/rule_set/json_read.h"

namespace murvello {

using namespace json_read;

namespace {

// Reads a whole decimal number the lenient way stored windows may be written:
// blanks around it, an optional sign, any number of digits.
std::optional<int> parseWindowPart(const QString& part) {
    // " +7 " gives 7, and "-5" gives -5, which parseHhMm then refuses by its range.
    const QString trimmed = part.trimmed();
    qsizetype i = 0;
    bool negative = false;
    if (i < trimmed.size() && (trimmed[i] == QLatin1Char('+') || trimmed[i] == QLatin1Char('-'))) {
        negative = trimmed[i] == QLatin1Char('-');
        ++i;
    }
    // Blank text or a lone sign has no digits; without this test it would read as 0.
    if (i == trimmed.size()) return std::nullopt;
    long long value = 0;
    for (; i < trimmed.size(); ++i) {
        const QChar c = trimmed[i];
        if (c < QLatin1Char('0') || c > QLatin1Char('9')) return std::nullopt;
        // Any value this large is out of range already; stop it from growing.
        value = std::min<long long>(value * 10 + (c.unicode() - '0'), 1'000'000);
    }
    return static_cast<int>(negative ? -value : value);
}

// Turns an absent list into an empty one, so the reading loops need no null test. The elements are
// copied.
std::vector<Json> arrayElements(const Json* array) {
    if (!array) return {};
    return std::vector<Json>(array->begin(), array->end());
}

}  // namespace

// ---- targets ---------------------------------------------------------------

Json AppTarget::toJson() const {
    Json json = Json::object();
    json["type"] = "app";
    json["platform"] = utf8(toName(platform));
    json["identifier"] = utf8(identifier);
    // Without a label the key is left out, and optionalText reads a missing key back as none.
    if (label) json["label"] = utf8(*label);
    return json;
}

Json DomainTarget::toJson() const {
    Json json = Json::object();
    json["type"] = "domain";
    json["pattern"] = utf8(pattern);
    return json;
}

Json CategoryTarget::toJson() const {
    Json json = Json::object();
    json["type"] = "category";
    json["category"] = utf8(category);
    return json;
}

Json ruleTargetToJson(const RuleTarget& target) {
    // Compiles for any alternative of RuleTarget that has toJson; a new kind also needs its own
    // branch in ruleTargetFromJson to be read back.
    return std::visit([](const auto& kind) { return kind.toJson(); }, target);
}

RuleTarget ruleTargetFromJson(const Json& json) {
    requireObject(json, "target");
    const Json* type = member(json, "type");
    // A missing type raises RuleSetFormatException like any other unknown kind, where requireText
    // would raise RuleSetReadError.
    if (!type) throw RuleSetFormatException(QStringLiteral("tipo de alvo desconhecido: \"null\""));
    // A type that is not a string is kept as its JSON text for the message, so the number 5 is
    // reported as "5".
    const QString typeText =
        type->is_string() ? QString::fromStdString(type->get<std::string>()) : QString::fromStdString(type->dump());
    if (type->is_string()) {
        if (typeText == QLatin1String("app")) {
            const RulePlatform platform = parseRulePlatform(requireText(json, "platform"));
            return AppTarget{platform, requireText(json, "identifier"), optionalText(json, "label")};
        }
        if (typeText == QLatin1String("domain")) return DomainTarget{requireText(json, "pattern")};
        if (typeText == QLatin1String("category")) return CategoryTarget{requireText(json, "category")};
    }
    throw RuleSetFormatException(QStringLiteral("tipo de alvo desconhecido: \"%1\"").arg(typeText));
}

// ---- schedules -------------------------------------------------------------

QString formatHhMm(int minuteOfDay) {
    // Both parts are padded to two digits: 425 splits into 7 and 5 and is written "07:05".
    return QStringLiteral("%1:%2")
        .arg(minuteOfDay / 60, 2, 10, QLatin1Char('0'))
        .arg(minuteOfDay % 60, 2, 10, QLatin1Char('0'));
}

int parseHhMm(const QString& text) {
    const QStringList parts = text.split(QLatin1Char(':'));
    // split keeps empty parts, so "8:" passes this test and fails below, where its minutes are not
    // a number.
    if (parts.size() != 2) throw RuleSetFormatException(QStringLiteral("horário inválido: \"%1\"").arg(text));
    const auto hours = parseWindowPart(parts[0]);
    const auto minutes = parseWindowPart(parts[1]);
    // The hour stops at 23, so "24:00" is refused and the largest result is 1439. A window lasting
    // until midnight therefore ends at "00:00", which the schedule evaluation handles as one
    // running into the next day.
    if (!hours || !minutes || *hours < 0 || *hours > 23 || *minutes < 0 || *minutes > 59) {
        throw RuleSetFormatException(QStringLiteral("horário fora do intervalo: \"%1\"").arg(text));
    }
    return *hours * 60 + *minutes;
}

bool Schedule::hasDay(Weekday day) const { return std::find(days.begin(), days.end(), day) != days.end(); }

Json Schedule::toJson() const {
    Json json = Json::object();
    json["tz"] = utf8(tz);
    Json dayNames = Json::array();
    for (Weekday day : days) dayNames.push_back(utf8(toName(day)));
    json["days"] = std::move(dayNames);
    Json windowList = Json::array();
    for (const ScheduleWindow& window : windows) {
        Json item = Json::object();
        // Spelling is normalized on the way out: a window read from "7:5" is written as "07:05".
        item["start"] = utf8(formatHhMm(window.start));
        item["end"] = utf8(formatHhMm(window.end));
        windowList.push_back(std::move(item));
    }
    json["windows"] = std::move(windowList);
    return json;
}

Schedule Schedule::fromJson(const Json& json) {
    requireObject(json, "schedule");
    Schedule schedule;
    schedule.tz = requireText(json, "tz");
    for (const Json& day : requireArrayAt(json, "days")) {
        const Weekday weekday = parseWeekday(textOf(day, "days"));
        // A repeated day is dropped and the first occurrence keeps its place, so toJson writes
        // each day once in the order read.
        if (!schedule.hasDay(weekday)) schedule.days.push_back(weekday);
    }
    for (const Json& window : requireArrayAt(json, "windows")) {
        requireObject(window, "windows");
        const int start = parseHhMm(requireText(window, "start"));
        const int end = parseHhMm(requireText(window, "end"));
        // The start may be equal to or later than the end; that is not an error but a window
        // running past midnight.
        schedule.windows.push_back({start, end});
    }
    return schedule;
}

// ---- rules, modes, quotas, friction, PIN -----------------------------------

Json Rule::toJson() const {
    Json json = Json::object();
    json["id"] = utf8(id);
    json["action"] = utf8(toName(action));
    json["priority"] = priority;
    json["target"] = ruleTargetToJson(target);
    // Absent optionals are left out instead of written as null; fromJson reads both the same way.
    if (schedule) json["schedule"] = schedule->toJson();
    if (modeId) json["mode_id"] = utf8(*modeId);
    if (expiresAt) json["expires_at"] = utf8(formatInstant(*expiresAt));
    if (source) json["source"] = utf8(*source);
    return json;
}

Rule Rule::fromJson(const Json& json) {
    requireObject(json, "rules");
    Rule rule;
    rule.id = requireText(json, "id");
    rule.action = parseRuleAction(requireText(json, "action"));
    // requireInt cuts fractions, so a priority of 2.7 is read as 2.
    rule.priority = requireInt(json, "priority");
    rule.target = ruleTargetFromJson(requireObjectAt(json, "target"));
    // A null schedule counts as absent. A present one is read in full, so one bad window fails the
    // rule and with it the whole document.
    if (const Json* schedule = optionalObjectAt(json, "schedule")) rule.schedule = Schedule::fromJson(*schedule);
    rule.modeId = optionalText(json, "mode_id");
    // parseInstant converts to UTC, so an expiry read with another offset is written back as the
    // same instant in a different spelling.
    if (auto expires = optionalText(json, "expires_at")) rule.expiresAt = parseInstant(*expires);
    rule.source = optionalText(json, "source");
    return rule;
}

Json ModeDefinition::toJson() const {
    Json json = Json::object();
    json["id"] = utf8(id);
    json["name"] = utf8(name);
    json["enabled"] = enabled;
    if (schedule) json["schedule"] = schedule->toJson();
    return json;
}

ModeDefinition ModeDefinition::fromJson(const Json& json) {
    requireObject(json, "modes");
    ModeDefinition mode;
    mode.id = requireText(json, "id");
    mode.name = requireText(json, "name");
    mode.enabled = requireBool(json, "enabled");
    // Without a schedule, activeModesAt treats an enabled mode as active at every instant and
    // without an end.
    if (const Json* schedule = optionalObjectAt(json, "schedule")) mode.schedule = Schedule::fromJson(*schedule);
    return mode;
}

Json Quota::toJson() const {
    Json json = Json::object();
    json["id"] = utf8(id);
    json["target"] = ruleTargetToJson(target);
    json["minutes_per_day"] = minutesPerDay;
    // 0 is what fromJson assumes when the key is missing, so leaving it out loses nothing.
    if (priority != 0) json["priority"] = priority;
    return json;
}

Quota Quota::fromJson(const Json& json) {
    requireObject(json, "quotas");
    Quota quota;
    quota.id = requireText(json, "id");
    quota.target = ruleTargetFromJson(requireObjectAt(json, "target"));
    quota.minutesPerDay = requireInt(json, "minutes_per_day");
    quota.priority = optionalInt(json, "priority").value_or(0);
    return quota;
}

Json Friction::toJson() const {
    Json json = Json::object();
    json["type"] = utf8(toName(type));
    if (seconds) json["seconds"] = *seconds;
    return json;
}

Friction Friction::fromJson(const Json& json) {
    requireObject(json, "friction");
    Friction friction;
    friction.type = parseFrictionType(requireText(json, "type"));
    friction.seconds = optionalInt(json, "seconds");
    // Only a delay cannot do without seconds; for other types the value is optional and kept when
    // given.
    if (friction.type == FrictionType::delay && !friction.seconds) {
        throw RuleSetFormatException(QStringLiteral("fricção \"delay\" exige \"seconds\""));
    }
    return friction;
}

Json ParentalPin::toJson() const {
    Json json = Json::object();
    if (argon2Hash) json["argon2_hash"] = utf8(*argon2Hash);
    // Written only when true, because fromJson already reads a missing key as false.
    if (present) json["present"] = true;
    // An empty member id says nothing and the service refuses it.
    if (setBy && !setBy->isEmpty()) json["set_by"] = utf8(*setBy);
    return json;
}

ParentalPin ParentalPin::fromJson(const Json& json) {
    requireObject(json, "parental_pin");
    ParentalPin pin;
    pin.argon2Hash = optionalText(json, "argon2_hash");
    pin.present = optionalBool(json, "present").value_or(false);
    pin.setBy = optionalText(json, "set_by");
    return pin;
}

// ---- document --------------------------------------------------------------

std::int64_t schemaVersionFor(std::int64_t current, const std::vector<ModeDefinition>& modes,
                              const std::vector<Quota>& quotas, const std::vector<Rule>& rules) {
    // A rule's mode id calls for version 2 by itself, even when the list of modes is empty.
    const bool usesModeIds =
        std::any_of(rules.begin(), rules.end(), [](const Rule& rule) { return rule.modeId.has_value(); });
    // Raises the version but never lowers it: 1 with a quota becomes 2, while 2 without modes,
    // quotas or mode ids stays 2.
    if (!modes.empty() || !quotas.empty() || usesModeIds) return std::max<std::int64_t>(current, 2);
    return current;
}

namespace {

void validateModesAndQuotas(const std::vector<ModeDefinition>& modes, const std::vector<Quota>& quotas,
                            const std::vector<Rule>& rules, std::int64_t schemaVersion) {
    // With 0 as the current version the result is 2 exactly when one of the newer parts is used
    // and 0 otherwise, so the test for them is written only once, in schemaVersionFor.
    if (schemaVersionFor(0, modes, quotas, rules) == 2 && schemaVersion < 2) {
        throw RuleSetFormatException(
            QStringLiteral("documento schema_version %1 traz \"modes\", \"quotas\" ou \"mode_id\", que só existem "
                           "a partir da versão 2")
                .arg(schemaVersion));
    }
    QSet<QString> modeIds;
    for (const ModeDefinition& mode : modes) {
        if (modeIds.contains(mode.id)) {
            throw RuleSetFormatException(QStringLiteral("id de modo duplicado: \"%1\"").arg(mode.id));
        }
        modeIds.insert(mode.id);
    }
    // Rules and quotas share one id space: a quota "a" beside a rule "a" is refused. The rule ids
    // are gathered first so that each quota can be compared with all of them.
    QSet<QString> ruleIds;
    for (const Rule& rule : rules) ruleIds.insert(rule.id);
    QSet<QString> quotaIds;
    for (const Quota& quota : quotas) {
        if (quotaIds.contains(quota.id)) {
            throw RuleSetFormatException(QStringLiteral("id de cota duplicado: \"%1\"").arg(quota.id));
        }
        quotaIds.insert(quota.id);
        if (ruleIds.contains(quota.id)) {
            throw RuleSetFormatException(QStringLiteral("cota \"%1\" usa o mesmo id de uma regra").arg(quota.id));
        }
    }
    // Needs the complete set of mode ids. An edit that removes a mode must also clear the mode id
    // of the rules naming it, or the written document can no longer be read.
    for (const Rule& rule : rules) {
        if (rule.modeId && !modeIds.contains(*rule.modeId)) {
            throw RuleSetFormatException(
                QStringLiteral("regra \"%1\" aponta para o modo \"%2\", que não existe").arg(rule.id, *rule.modeId));
        }
    }
}

}  // namespace

RuleSetDocument RuleSetDocument::fromJson(const Json& json) {
    requireObject(json, "documento");
    RuleSetDocument document;

    document.schemaVersion = requireInt(json, "schema_version");
    // Checked before the other fields, so a document of a newer schema reports its version and not
    // the first value this reader fails to understand.
    if (document.schemaVersion > 2) {
        throw RuleSetFormatException(
            QStringLiteral("schema_version %1 é mais novo que o suportado (2); atualize o aplicativo")
                .arg(document.schemaVersion));
    }
    document.mode = parseRuleSetMode(requireText(json, "mode"));

    if (const Json* pin = optionalObjectAt(json, "parental_pin")) document.parentalPin = ParentalPin::fromJson(*pin);
    // Only parental mode demands a PIN entry, but one that is present must pass the next test in
    // any mode.
    if (document.mode == RuleSetMode::parental && !document.parentalPin) {
        throw RuleSetFormatException(QStringLiteral("documento parental precisa de \"parental_pin\""));
    }
    if (document.parentalPin && !document.parentalPin->isDeclared()) {
        throw RuleSetFormatException(
            QStringLiteral("\"parental_pin\" precisa de \"argon2_hash\" ou de \"present\": true"));
    }

    // Only the presence of the object is checked here; its action is parsed near the end. Moving
    // either step changes which error a document with several problems reports.
    const Json& defaults = requireObjectAt(json, "defaults");

    // Missing modes and quotas read as empty lists, whereas "rules" has to be there, even if it is
    // empty.
    for (const Json& mode : arrayElements(optionalArrayAt(json, "modes"))) {
        document.modes.push_back(ModeDefinition::fromJson(mode));
    }
    for (const Json& quota : arrayElements(optionalArrayAt(json, "quotas"))) {
        document.quotas.push_back(Quota::fromJson(quota));
    }
    for (const Json& rule : requireArrayAt(json, "rules")) document.rules.push_back(Rule::fromJson(rule));

    // Compares the three lists with each other, so it has to wait until the last of them has been
    // read.
    validateModesAndQuotas(document.modes, document.quotas, document.rules, document.schemaVersion);

    document.rulesetId = requireText(json, "ruleset_id");
    document.version = requireInt(json, "version");
    if (const Json* friction = optionalObjectAt(json, "friction")) document.friction = Friction::fromJson(*friction);
    document.defaultAction = parseRuleAction(requireText(defaults, "action"));
    if (auto updatedAt = optionalText(json, "updated_at")) document.updatedAt = parseInstant(*updatedAt);
    document.updatedBy = optionalText(json, "updated_by");
    return document;
}

RuleSetDocument RuleSetDocument::fromJsonText(std::string_view text) {
    Json json;
    try {
        // Only syntax errors are caught and rewrapped, which gives callers the same error type as
        // a value of the wrong shape. fromJson runs outside the try block, so its exceptions pass
        // through unchanged.
        json = Json::parse(text);
    } catch (const Json::parse_error& error) {
        throw RuleSetReadError(QStringLiteral("JSON inválido: %1").arg(QString::fromUtf8(error.what())));
    }
    return fromJson(json);
}

Json RuleSetDocument::toJson() const {
    Json json = Json::object();
    json["schema_version"] = schemaVersion;
    json["ruleset_id"] = utf8(rulesetId);
    json["version"] = version;
    json["mode"] = utf8(toName(mode));
    json["friction"] = friction.toJson();
    if (parentalPin) json["parental_pin"] = parentalPin->toJson();
    Json defaults = Json::object();
    defaults["action"] = utf8(toName(defaultAction));
    json["defaults"] = std::move(defaults);
    Json ruleList = Json::array();
    for (const Rule& rule : rules) ruleList.push_back(rule.toJson());
    json["rules"] = std::move(ruleList);
    // Empty lists are left out, which keeps keys that exist only from version 2 on out of a
    // version 1 document.
    if (!modes.empty()) {
        Json modeList = Json::array();
        for (const ModeDefinition& definition : modes) modeList.push_back(definition.toJson());
        json["modes"] = std::move(modeList);
    }
    if (!quotas.empty()) {
        Json quotaList = Json::array();
        for (const Quota& quota : quotas) quotaList.push_back(quota.toJson());
        json["quotas"] = std::move(quotaList);
    }
    if (updatedAt) json["updated_at"] = utf8(formatInstant(*updatedAt));
    if (updatedBy) json["updated_by"] = utf8(*updatedBy);
    return json;
}

std::string RuleSetDocument::toJsonText() const {
    // Compact output with non-ASCII characters kept as UTF-8. The replace handler substitutes
    // U+FFFD for invalid UTF-8, where the default handler would throw.
    return toJson().dump(-1, ' ', false, Json::error_handler_t::replace);
}

RuleSetDocument RuleSetDocument::nextVersion(const QDateTime& now, RuleSetParts parts) const {
    // Starting from a full copy carries over the id, mode, default action and updatedBy, and
    // leaves the current document untouched.
    RuleSetDocument next = *this;
    // An absent part keeps the old value, while a list that is present but empty clears it.
    if (parts.rules) next.rules = std::move(*parts.rules);
    if (parts.modes) next.modes = std::move(*parts.modes);
    if (parts.quotas) next.quotas = std::move(*parts.quotas);
    if (parts.friction) next.friction = std::move(*parts.friction);
    if (parts.parentalPin) next.parentalPin = std::move(*parts.parentalPin);
    // Has to follow the replacements, since it looks at the new lists: the first quota added to a
    // version 1 document raises it to 2, and removing that quota later leaves it at 2.
    next.schemaVersion = schemaVersionFor(schemaVersion, next.modes, next.quotas, next.rules);
    // Each call adds one, so 4 becomes 5; changes meant as a single version belong in one
    // RuleSetParts.
    next.version = version + 1;
    next.updatedAt = now.toUTC();
    return next;
}

QStringList RuleSetDocument::categoriesInUse() const {
    QStringList categories;
    auto note = [&categories](const RuleTarget& target) {
        if (const auto* category = std::get_if<CategoryTarget>(&target)) {
            // Keeps the order of first use, rules before quotas. The comparison is exact, so names
            // differing in case are listed separately.
            if (!categories.contains(category->category)) categories << category->category;
        }
    };
    for (const Rule& rule : rules) note(rule.target);
    for (const Quota& quota : quotas) note(quota.target);
    return categories;
}

std::optional<ModeDefinition> RuleSetDocument::modeById(const std::optional<QString>& id) const {
    // Accepting an optional lets a rule's modeId be passed straight in; without an id there is no
    // mode.
    if (!id) return std::nullopt;
    for (const ModeDefinition& definition : modes) {
        if (definition.id == *id) return definition;
    }
    return std::nullopt;
}

std::optional<Rule> RuleSetDocument::ruleById(const QString& id) const {
    for (const Rule& rule : rules) {
        // The first match wins and is returned as a copy, so changing it does not change the
        // document.
        if (rule.id == id) return rule;
    }
    return std::nullopt;
}

// ---- date-times ------------------------------------------------------------

QString formatInstant(const QDateTime& instant) {
    QString text = instant.toUTC().toString(Qt::ISODateWithMs);
    // Whole seconds lose their fraction: the last five characters of "10:00:00.000Z" are replaced
    // to give "10:00:00Z", while "10:00:00.250Z" stays as it is.
    if (text.endsWith(QLatin1String(".000Z"))) text.replace(text.size() - 5, 5, QStringLiteral("Z"));
    return text;
}

QDateTime parseInstant(const QString& text) {
    QDateTime parsed = QDateTime::fromString(text, Qt::ISODateWithMs);
    if (!parsed.isValid()) {
        const QDate date = QDate::fromString(text, Qt::ISODate);
        // A bare date is taken as midnight in local time, so its UTC form can fall on the day
        // before: 1 May at UTC+2 becomes 22:00 on 30 April.
        if (date.isValid()) parsed = QDateTime(date, QTime(0, 0), Qt::LocalTime);
    }
    if (!parsed.isValid()) throw RuleSetReadError(QStringLiteral("data-hora inválida: \"%1\"").arg(text));
    // Text without an offset has been read as local time; converting here means that callers
    // receive UTC whatever the spelling was.
    return parsed.toUTC();
}

}  // namespace murvello
