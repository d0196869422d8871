/*
 * Turns the backend's JSON replies into the supervision value types and refuses those that break
 * the expected form. Fields wraps one JSON object and checks presence and type as a key is read,
 * throwing ReplyFormatError at the first breach, so the order of reads decides which key is
 * reported. Many reads drop their result: they are there to enforce the form of keys the app does
 * not keep. Reports carry wall times without a zone, while table rows carry instants with one, and
 * each has its own parser. Block causes and grant targets are the lenient part, left out when
 * unreadable.
 */
#include "core/remote/supervision_wire.h"

#include <QDate>
#include <QRegularExpression>
#include <QTime>

#include <cmath>
#include <limits>
#include <vector>

#include "core/rule_set/rule_set_document.h"

namespace murvello::remote {

namespace {

using json = nlohmann::json;

QString quoted(const QString& key) { return QLatin1Char('"') + key + QLatin1Char('"'); }

// Builds messages such as "minutes": esperava número inteiro. Both parts go through fromUtf8
// because the texts hold accented letters.
[[noreturn]] void fail(const char* key, const char* what) {
    throw ReplyFormatError(quoted(QString::fromUtf8(key)) + QStringLiteral(": ") + QString::fromUtf8(what));
}

// The caller must have checked is_string first; on any other type get_ref throws nlohmann's own
// type error, not a ReplyFormatError.
QString textOf(const json& value) { return QString::fromStdString(value.get_ref<const std::string&>()); }

// Accepts a number by its value and not by its spelling: 3 and 3.0 both give 3, while 3.5, "3" and
// true give none. Numbers beyond the qint64 range also give none instead of wrapping.
std::optional<qint64> wholeOf(const json& value) {
    // is_number_integer is also true for unsigned values, so they are excluded here and get their
    // own range check below.
    if (value.is_number_integer() && !value.is_number_unsigned()) return value.get<qint64>();
    if (value.is_number_unsigned()) {
        const auto n = value.get<std::uint64_t>();
        if (n > static_cast<std::uint64_t>(std::numeric_limits<qint64>::max())) return std::nullopt;
        return static_cast<qint64>(n);
    }
    if (value.is_number_float()) {
        const double d = value.get<double>();
        // 2^63 itself does not fit, so the bound is exclusive.
        if (!std::isfinite(d) || std::trunc(d) != d || d < -9223372036854775808.0 || d >= 9223372036854775808.0)
            return std::nullopt;
        return static_cast<qint64>(d);
    }
    return std::nullopt;
}

// Keys of one reply object, read with the rules of the reply formats; a key
// that is JSON null counts as absent.
class Fields {
public:
    // Only a pointer is kept, so the JSON value must outlive this object and every Fields made
    // from it. The name is used for the error message alone.
    Fields(const json& value, const char* name) : value_(&value) {
        if (!value.is_object()) fail(name, "esperava objeto");
    }

    const json* find(const char* key) const {
        auto it = value_->find(key);
        if (it == value_->end() || it->is_null()) return nullptr;
        return &*it;
    }

    QString text(const char* key) const {
        const json* v = find(key);
        if (!v || !v->is_string()) fail(key, "esperava texto");
        return textOf(*v);
    }
    // Absence is allowed here but a wrong type is not: a missing key or null gives none, while a
    // number under the same key still fails the reply.
    std::optional<QString> textOrNull(const char* key) const {
        const json* v = find(key);
        if (!v) return std::nullopt;
        if (!v->is_string()) fail(key, "esperava texto ou nulo");
        return textOf(*v);
    }
    // A missing key and a value that is not whole fail with the same message.
    qint64 whole(const char* key) const {
        const json* v = find(key);
        std::optional<qint64> n = v ? wholeOf(*v) : std::nullopt;
        if (!n) fail(key, "esperava número inteiro");
        return *n;
    }
    std::optional<qint64> wholeOrNull(const char* key) const {
        if (!find(key)) return std::nullopt;
        return whole(key);
    }
    bool boolean(const char* key) const {
        const json* v = find(key);
        if (!v || !v->is_boolean()) fail(key, "esperava verdadeiro ou falso");
        return v->get<bool>();
    }
    // A badly formed time fails with a message that quotes the time text and not the key, since
    // parseWallTime does not know the key.
    QDateTime wall(const char* key) const { return SupervisionWire::parseWallTime(text(key)); }
    std::optional<QDateTime> wallOrNull(const char* key) const {
        auto text = textOrNull(key);
        if (!text) return std::nullopt;
        return SupervisionWire::parseWallTime(*text);
    }
    // parseZonedInstant reports bad text by returning none, so the failure is raised here, where
    // the key can be named.
    QDateTime instant(const char* key) const {
        const json* v = find(key);
        if (!v || !v->is_string()) fail(key, "esperava instante com fuso");
        auto parsed = SupervisionWire::parseZonedInstant(textOf(*v));
        if (!parsed) fail(key, "esperava instante com fuso");
        return *parsed;
    }
    std::optional<QDateTime> instantOrNull(const char* key) const {
        if (!find(key)) return std::nullopt;
        return instant(key);
    }
    Fields object(const char* key) const {
        const json* v = find(key);
        if (!v) fail(key, "esperava objeto");
        // The constructor does the type check, so a value that is not an object is reported under
        // this key.
        return Fields(*v, key);
    }
    std::optional<Fields> objectOrNull(const char* key) const {
        if (!find(key)) return std::nullopt;
        return object(key);
    }
    std::vector<Fields> list(const char* key) const {
        const json* v = find(key);
        if (!v || !v->is_array()) fail(key, "esperava lista");
        std::vector<Fields> items;
        // Each element has to be an object, so a null or a number inside the list fails the reply.
        // The Fields point into the array, which is why the reply must stay alive while the list
        // is walked.
        for (const auto& element : *v) items.emplace_back(element, key);
        return items;
    }
    SupervisionPeriod period(const char* key) const {
        const QString name = text(key);
        auto period = parseSupervisionPeriod(name);
        // A period name the app does not know refuses the reply, and the message quotes that name
        // as well as the key.
        if (!period) throw ReplyFormatError(quoted(QString::fromUtf8(key)) + QStringLiteral(": desconhecido: ") + quoted(name));
        return *period;
    }

private:
    const json* value_;
};

// A grant target that cannot be read is no target: it never fails the reply.
std::optional<RuleTarget> grantTarget(const json* value) {
    if (!value || !value->is_object()) return std::nullopt;
    // Reading the target can fail in three ways, and each ends in none. An exception type not
    // listed here would escape and fail the reply.
    try {
        return ruleTargetFromJson(Json(*value));
    } catch (const RuleSetFormatException&) {
    } catch (const RuleSetReadError&) {
    } catch (const nlohmann::json::exception&) {
    }
    return std::nullopt;
}

// An unreadable block cause is left out rather than failing the feed.
std::optional<BlockCauseView> blockCause(const Fields& item) {
    if (!item.find("cause")) return std::nullopt;
    try {
        const Fields cause = item.object("cause");
        const QString kind = cause.text("kind");
        if (kind == u"rule") {
            // Read only as a check: if the id is missing, the exception is caught below and the
            // cause is dropped, although the fields kept would have been readable.
            cause.text("rule_set_id");
            RuleBlockCause rule;
            rule.id = cause.text("id");
            cause.textOrNull("mode_id");
            rule.modeName = cause.textOrNull("mode_name");
            return rule;
        }
        if (kind == u"quota") {
            cause.text("rule_set_id");
            QuotaBlockCause quota;
            quota.id = cause.text("id");
            quota.minutesPerDay = cause.wholeOrNull("minutes_per_day");
            return quota;
        }
    } catch (const ReplyFormatError&) {
    }
    // Reached for a kind other than "rule" and "quota" as well as after a failed read; the blocked
    // item itself stays in the feed without a cause.
    return std::nullopt;
}

// Maps one feed item by its type. Unlike the cause and the target, a required key that is missing
// or malformed here throws and fails the entire feed, including keys that are read and not kept.
std::optional<ActivityKind> activityKind(const QString& type, const Fields& item) {
    if (type == u"blocked") {
        BlockedActivity blocked;
        blocked.count = item.whole("count");
        blocked.package = item.textOrNull("package");
        blocked.label = item.textOrNull("label");
        blocked.category = item.textOrNull("category");
        blocked.cause = blockCause(item);
        return blocked;
    }
    if (type == u"quota_reached") {
        item.whole("count");
        item.text("rule_set_id");
        item.text("quota_id");
        QuotaReachedActivity quota;
        quota.package = item.textOrNull("package");
        quota.label = item.textOrNull("label");
        quota.category = item.textOrNull("category");
        quota.minutesPerDay = item.wholeOrNull("minutes_per_day");
        return quota;
    }
    if (type == u"new_app") {
        NewAppActivity app;
        app.package = item.text("package");
        app.label = item.text("label");
        app.appCategory = item.textOrNull("app_category");
        return app;
    }
    if (type == u"tamper") {
        TamperActivity tamper;
        tamper.kind = item.text("kind");
        tamper.count = item.whole("count");
        tamper.serious = item.boolean("serious");
        return tamper;
    }
    if (type == u"domain_added") {
        DomainAddedActivity domain;
        domain.pattern = item.text("pattern");
        item.text("rule_set_id");
        item.text("rule_id");
        return domain;
    }
    if (type == u"mode_kept") {
        item.text("rule_set_id");
        item.text("mode_id");
        ModeKeptActivity mode;
        mode.name = item.text("name");
        mode.streakDays = item.whole("streak_days");
        return mode;
    }
    if (type == u"lesson") {
        item.text("lesson_id");
        item.whole("minutes");
        LessonActivity lesson;
        lesson.subject = item.textOrNull("subject");
        item.textOrNull("band");
        lesson.grade = item.wholeOrNull("grade");
        lesson.correct = item.wholeOrNull("correct");
        lesson.total = item.wholeOrNull("total");
        return lesson;
    }
    if (type == u"time_request") {
        item.text("request_id");
        TimeRequestActivity request;
        request.status = parseTimeRequestStatus(item.text("status"));
        request.minutes = item.whole("minutes");
        // An unreadable target leaves the request in the feed without one; the status and minutes
        // above are still required.
        request.target = grantTarget(item.find("target"));
        item.wallOrNull("answered_at");
        return request;
    }
    // parseActivity filters by its own list of types first. A type added there without a branch
    // here ends up at this line and is silently left out; one added only here is never reached.
    return std::nullopt;
}

UsagePoint usagePoint(const Fields& point) {
    UsagePoint out;
    out.start = point.wall("start");
    out.seconds = point.whole("seconds");
    return out;
}

}  // namespace

QDateTime SupervisionWire::parseWallTime(const QString& text) {
    // The form has no place for a zone or a fraction of a second, so a text ending in "Z" is
    // refused.
    static const QRegularExpression form(
        QStringLiteral("^([0-9]{4})-([0-9]{2})-([0-9]{2})T([0-9]{2}):([0-9]{2}):([0-9]{2})$"));
    const auto match = form.match(text);
    if (!match.hasMatch()) throw ReplyFormatError(QStringLiteral("hora local fora do formato: ") + quoted(text));
    const int year = match.captured(1).toInt();
    const int month = match.captured(2).toInt();
    const int day = match.captured(3).toInt();
    const int hour = match.captured(4).toInt();
    const int minute = match.captured(5).toInt();
    const int second = match.captured(6).toInt();
    // The pattern checks digits only; 30 February or hour 24 matches it and is refused here.
    if (!QDate::isValid(year, month, day) || !QTime::isValid(hour, minute, second))
        throw ReplyFormatError(QStringLiteral("hora local inexistente: ") + quoted(text));
    // Marked UTC to keep the clock reading as sent. Qt's local time would apply the computer's own
    // zone, where a reading can fall into a daylight-saving gap.
    return QDateTime(QDate(year, month, day), QTime(hour, minute, second), Qt::UTC);
}

// Requires a zone, since a time without one does not fix an instant. Seconds and their fraction
// may be missing, and the date and time may be parted by "T", "t" or a space. Gives none on bad
// text and leaves the error to the caller.
std::optional<QDateTime> SupervisionWire::parseZonedInstant(const QString& text) {
    static const QRegularExpression form(QStringLiteral(
        "^([0-9]{4})-([0-9]{2})-([0-9]{2})[Tt ]([0-9]{2}):([0-9]{2})(?::([0-9]{2})(?:[.,]([0-9]+))?)?"
        "(Z|z|[+-][0-9]{2}(?::?[0-9]{2})?)$"));
    const auto match = form.match(text);
    if (!match.hasMatch()) return std::nullopt;
    const int year = match.captured(1).toInt();
    const int month = match.captured(2).toInt();
    const int day = match.captured(3).toInt();
    const int hour = match.captured(4).toInt();
    const int minute = match.captured(5).toInt();
    const int second = match.captured(6).isEmpty() ? 0 : match.captured(6).toInt();
    const QString fraction = match.captured(7);
    // Padded with zeros and cut to three digits: "5" becomes "500" and gives 500 ms, "05" becomes
    // "050" and gives 50 ms, and "123456" is cut to 123 ms without rounding.
    const int millis = fraction.isEmpty() ? 0 : (fraction + QStringLiteral("00")).left(3).toInt();
    // QTime accepts seconds up to 59, so a leap second written as 60 gives none.
    if (!QDate::isValid(year, month, day) || !QTime::isValid(hour, minute, second)) return std::nullopt;
    QDateTime value(QDate(year, month, day), QTime(hour, minute, second, millis), Qt::UTC);
    const QString zone = match.captured(8);
    if (zone != u"Z" && zone != u"z") {
        const int sign = zone.startsWith(QLatin1Char('-')) ? -1 : 1;
        // With the colon removed, "-03:00" and "-0300" both leave "0300", and "-03" leaves "03",
        // whose minutes count as zero.
        const QString digits = QString(zone.mid(1)).remove(QLatin1Char(':'));
        const int hours = digits.left(2).toInt();
        const int minutes = digits.size() > 2 ? digits.mid(2, 2).toInt() : 0;
        if (hours > 23 || minutes > 59) return std::nullopt;
        // The clock reading was first taken as UTC, so the offset has to be subtracted:
        // 10:00-03:00 has sign -1, adds 10800 seconds and becomes 13:00 UTC, while 10:00+05:30
        // takes away 19800 and becomes 04:30.
        value = value.addSecs(-sign * (hours * 3600 + minutes * 60));
    }
    return value;
}

AppsToday SupervisionWire::parseAppsToday(const json& reply) {
    const Fields root(reply, "device_apps_today");
    // The results of these three reads are dropped; a reply without them is still refused.
    root.text("device_id");
    root.text("time_zone");
    root.wall("day_start");
    AppsToday result;
    for (const Fields& app : root.list("apps")) {
        AppToday entry;
        entry.package = app.text("package");
        entry.label = app.text("label");
        entry.appCategory = app.textOrNull("app_category");
        entry.isSystem = app.boolean("is_system");
        app.wall("first_seen_at");
        app.boolean("in_first_snapshot");
        entry.secondsToday = app.whole("seconds_today");
        result.apps.append(entry);
    }
    return result;
}

ActivityFeed SupervisionWire::parseActivity(const json& reply) {
    const Fields root(reply, "device_activity");
    root.text("device_id");
    root.period("period");
    ActivityFeed feed;
    feed.timeZone = root.text("time_zone");
    root.wall("start");
    root.wall("end");
    for (const Fields& item : root.list("items")) {
        const QString type = item.text("type");
        static const QStringList known{
            QStringLiteral("blocked"),      QStringLiteral("quota_reached"), QStringLiteral("new_app"),
            QStringLiteral("tamper"),       QStringLiteral("domain_added"),  QStringLiteral("mode_kept"),
            QStringLiteral("lesson"),       QStringLiteral("time_request")};
        // Unknown types are skipped before any other key is read, so a new kind of item does not
        // break the feed. The item must still be an object with a text type.
        if (!known.contains(type)) continue;
        const QDateTime at = item.wall("at");
        if (auto kind = activityKind(type, item)) feed.items.append(ActivityItem{at, std::move(*kind)});
    }
    return feed;
}

WeekReport SupervisionWire::parseWeekReport(const json& reply) {
    const Fields root(reply, "device_week_report");
    // These two objects are fetched before the plain keys, so if several parts are missing the
    // error names one of these first.
    const Fields screen = root.object("screen");
    const Fields serious = root.object("serious_alerts");
    root.text("device_id");
    root.text("time_zone");
    WeekReport report;
    report.start = root.wall("start");
    report.end = root.wall("end");
    report.coverageStart = root.wallOrNull("coverage_start");
    report.screen.totalSeconds = screen.whole("total_seconds");
    screen.whole("previous_total_seconds");
    // Taken as sent: it is not checked against the total and the previous total, which is only
    // required to be whole.
    report.screen.deltaSeconds = screen.whole("delta_seconds");
    // An absent or null section leaves the report's field as it was by default; a section that is
    // present must be complete.
    if (auto blocks = root.objectOrNull("blocks")) {
        WeekBlocks out;
        out.total = blocks->whole("total");
        blocks->whole("apps");
        blocks->whole("categories");
        report.blocks = out;
    }
    report.seriousAlerts.total = serious.whole("total");
    report.seriousAlerts.topKind = serious.textOrNull("top_kind");
    if (auto longest = root.objectOrNull("longest_day")) {
        LongestDay day;
        day.start = longest->wall("start");
        day.seconds = longest->whole("seconds");
        if (auto top = longest->objectOrNull("top_category")) {
            CategoryTime category;
            category.appCategory = top->text("app_category");
            category.seconds = top->whole("seconds");
            day.topCategory = category;
        }
        report.longestDay = day;
    }
    if (auto lessons = root.objectOrNull("lessons")) {
        WeekLessons out;
        out.count = lessons->whole("count");
        // The average may be a fraction, so it is read as a double instead of through whole(),
        // which would refuse 7.5.
        if (const json* average = lessons->find("average_correct")) {
            if (!average->is_number() || !std::isfinite(average->get<double>()))
                fail("average_correct", "esperava número ou nulo");
            out.averageCorrect = average->get<double>();
        }
        report.lessons = out;
    }
    // The list itself is required; an empty one is accepted and leaves modesKept empty.
    for (const Fields& mode : root.list("modes_kept")) {
        mode.text("rule_set_id");
        mode.text("mode_id");
        ModeKept kept;
        kept.name = mode.text("name");
        kept.scheduledDays = mode.whole("scheduled_days");
        kept.keptDays = mode.whole("kept_days");
        kept.streakDays = mode.whole("streak_days");
        report.modesKept.append(kept);
    }
    return report;
}

UsageSummary SupervisionWire::parseUsageSummary(const json& reply) {
    const Fields root(reply, "device_usage_summary");
    const Fields others = root.object("others");
    root.text("device_id");
    UsageSummary summary;
    summary.period = root.period("period");
    root.text("time_zone");
    summary.start = root.wall("start");
    summary.end = root.wall("end");
    summary.coverageStart = root.wallOrNull("coverage_start");
    summary.totalSeconds = root.whole("total_seconds");
    root.whole("total_opens");
    root.whole("previous_total_seconds");
    summary.deltaSeconds = root.whole("delta_seconds");
    for (const Fields& point : root.list("series")) summary.series.append(usagePoint(point));
    // The earlier series is not kept, but each point is still parsed, so a broken one refuses the
    // reply.
    for (const Fields& point : root.list("previous_series")) usagePoint(point);
    for (const Fields& entry : root.list("ranking")) {
        UsageRankingEntry ranked;
        ranked.package = entry.text("package");
        ranked.label = entry.text("label");
        ranked.appCategory = entry.textOrNull("app_category");
        ranked.seconds = entry.whole("seconds");
        ranked.opens = entry.whole("opens");
        summary.ranking.append(ranked);
    }
    summary.others.packages = others.whole("packages");
    summary.others.seconds = others.whole("seconds");
    summary.others.opens = others.whole("opens");
    return summary;
}

TimeRequest SupervisionWire::parseTimeRequest(const json& row) {
    const Fields root(row, "time_requests");
    // Without a linked command the delivery and acknowledgement fields keep their defaults, and
    // the request itself is still returned.
    const auto command = root.objectOrNull("command");
    TimeRequest request;
    request.id = root.text("id");
    root.text("device_id");
    request.status = parseTimeRequestStatus(root.text("status"));
    request.minutes = root.whole("minutes");
    request.target = grantTarget(root.find("target"));
    request.requestedAt = root.instant("requested_at");
    request.expiresAt = root.instant("expires_at");
    // Null means no answer time was recorded; text that is present but not a zoned instant fails
    // the row, and callList then fails the whole list.
    request.answeredAt = root.instantOrNull("answered_at");
    request.commandId = root.textOrNull("command_id");
    if (command) {
        request.deliveredAt = command->instantOrNull("delivered_at");
        request.ackedAt = command->instantOrNull("acked_at");
        request.ackError = parseAckError(command->textOrNull("ack_error"));
    }
    return request;
}

GrantCommandView SupervisionWire::parseGrantCommand(const json& row) {
    const Fields root(row, "device_commands");
    GrantCommandView grant;
    grant.id = root.text("id");
    root.text("device_id");
    // Params are read leniently: if they are missing or not an object, the grant is kept without
    // minutes and target. Minutes of "30" as text also give none, whereas parseTimeRequest refuses
    // a row over its minutes.
    if (const json* params = root.find("params"); params && params->is_object()) {
        if (auto minutes = params->find("minutes"); minutes != params->end()) grant.minutes = wholeOf(*minutes);
        auto target = params->find("target");
        // A null pointer stands for a missing key, and grantTarget turns it, a JSON null or an
        // unreadable object alike into no target.
        grant.target = grantTarget(target == params->end() ? nullptr : &*target);
    }
    grant.createdAt = root.instant("created_at");
    grant.expiresAt = root.instant("expires_at");
    grant.deliveredAt = root.instantOrNull("delivered_at");
    grant.ackedAt = root.instantOrNull("acked_at");
    grant.ackError = parseAckError(root.textOrNull("ack_error"));
    return grant;
}

// The error is the one value kept from the reply. The id and status are required as text, and the
// command, when present, must be an object, but their contents are dropped.
TimeRequestAnswer SupervisionWire::parseTimeRequestAnswer(const json& reply) {
    const Fields root(reply, "answer_time_request");
    root.text("id");
    parseTimeRequestStatus(root.text("status"));
    TimeRequestAnswer answer;
    answer.error = parseTimeRequestAnswerError(root.textOrNull("error"));
    if (auto command = root.objectOrNull("command")) command->textOrNull("id");
    return answer;
}

}  // namespace murvello::remote
