/*
 * Turns a weekly report, a device's collection state and the outcome of a request into the texts,
 * tones and choices the guardian sees. weekGrid() blanks figures the device could not have
 * supplied, and weekHighlights() words the longest day and the modes kept. A report e-mail request
 * ends in a ReportRequest, from an answer or an exception, and reportRequestNote() gives that
 * state its words. For a grant, grantableTargets() gathers targets from the parental sets and
 * requestedFirst() puts the one asked for in front. The functions keep no state between calls.
 */
#include "features/guardian_week/guardian_week_logic.h"

#include <QLocale>
#include <QSet>

#include <algorithm>
#include <cmath>

#include "core/backend/backend_errors.h"
#include "core/backend/backend_runtime.h"
#include "core/contracts/supervision_unavailable.h"
#include "core/state/errors.h"
#include "core/kid/grant_time.h"
#include "features/presentation/domain_formatters.h"

namespace murvello::guardian {

namespace {

// Pins the region as well as the language, so dates and decimals do not follow the system's
// settings.
QLocale localeOf(const AppLocalizations& l10n) {
    return l10n.language() == l10n::Language::pt ? QLocale(QLocale::Portuguese, QLocale::Brazil)
                                                 : QLocale(QLocale::English, QLocale::UnitedStates);
}

QString shortMonthDay(const AppLocalizations& l10n, const QDate& date) {
    // The quotes keep "de" literal in the Portuguese pattern; without them Qt would read its d as
    // the day number again.
    return localeOf(l10n).toString(date, l10n.language() == l10n::Language::pt ? QStringLiteral("d 'de' MMM")
                                                                                : QStringLiteral("MMM d"));
}

// The locale's decimal form, at most three decimals, as a report's average reads.
QString decimal(const AppLocalizations& l10n, double value) {
    // Rounds first because the shortest form prints as many digits as the double needs: 14 / 3
    // becomes 4.667, and 4.5 stays 4.5 with no zeros added. Portuguese writes the same values with
    // a comma.
    const double rounded = std::round(value * 1000.0) / 1000.0;
    return localeOf(l10n).toString(rounded, 'f', QLocale::FloatingPointShortest);
}

bool isOne(long long count) { return l10n::choosePluralForm(count, false) == l10n::PluralForm::one; }

}  // namespace

// --- week report ----------------------------------------------------------------------

bool tamperAlertsComeUp(GuardianCollectionState state) {
    // Alerts still count in the three states listed after collecting, so weekGrid() can show them
    // beside a blank screen time. Without a default, a compiler can warn when a state is added.
    switch (state) {
    case GuardianCollectionState::collecting:
    case GuardianCollectionState::usageAccessOff:
    case GuardianCollectionState::noSupervisedConsent:
    case GuardianCollectionState::unsupportedPlatform: return true;
    case GuardianCollectionState::notReported:
    case GuardianCollectionState::noParentalSet:
    case GuardianCollectionState::notSupervised:
    case GuardianCollectionState::noCredential:
    case GuardianCollectionState::unknown: break;
    }
    return false;
}

WeekChange weekChangeOf(const AppLocalizations& l10n, qint64 deltaSeconds) {
    UsageSummary summary;
    summary.period = SupervisionPeriod::week;
    summary.deltaSeconds = deltaSeconds;
    const UsageDelta delta = usageDeltaOf(l10n, summary);
    // Less screen time is the good outcome, so a falling trend gets the positive tone and a rising
    // one caution.
    const QString tone = delta.trend < 0 ? QStringLiteral("positive")
                         : delta.trend > 0 ? QStringLiteral("caution")
                                           : QStringLiteral("muted");
    return {delta.text, tone, delta.trend};
}

QList<WeekCard> weekGrid(const AppLocalizations& l10n, const std::optional<WeekReport>& report,
                         GuardianCollectionState state) {
    // Without a coverage start the report's zeros would read as measured figures, so for usage and
    // alerts such a report counts as absent.
    const std::optional<WeekReport> covered = report && report->coverageStart ? report : std::nullopt;
    const std::optional<WeekReport> usage = state == GuardianCollectionState::collecting ? covered : std::nullopt;
    const std::optional<WeekReport> alerts = tamperAlertsComeUp(state) ? covered : std::nullopt;

    WeekCard screen{std::nullopt, l10n.text("guardianWeekScreenLabel"), std::nullopt};
    if (usage) {
        screen.value = ui::formatScreenTime(l10n, usage->screen.totalSeconds);
        // The change is measured against the week before. When that week was not covered, a
        // caption says so and the trend stays 0.
        if (usage->previousPeriodCovered()) {
            const auto change = weekChangeOf(l10n, usage->screen.deltaSeconds);
            screen.caption = change.text;
            screen.captionTone = change.tone;
            screen.trend = change.trend;
        } else {
            screen.caption = l10n.text("guardianWeekNoPrevious");
        }
    }

    // Lessons depend on neither the collection state nor the coverage, so this card can hold a
    // number while the others are blank.
    WeekCard lessons{std::nullopt, l10n.text("guardianWeekLessonsLabel"), std::nullopt};
    if (report && report->lessons) {
        const auto& done = *report->lessons;
        lessons.value = QString::number(done.count);
        if (done.count == 0 || !done.averageCorrect)
            lessons.caption = l10n.text("guardianWeekNoLessons");
        else
            lessons.caption = l10n.format("guardianWeekAverage", {decimal(l10n, *done.averageCorrect)});
    }

    WeekCard blocks{std::nullopt, l10n.text("guardianWeekBlocksLabel"), l10n.text("guardianWeekBlocksCaption")};
    if (usage && usage->blocks) blocks.value = QString::number(usage->blocks->total);

    WeekCard serious{std::nullopt, l10n.text("guardianWeekAlertsLabel"), std::nullopt};
    // Zero alerts in a covered week is a real figure: the value is 0 with a muted caption, not an
    // absent value.
    if (alerts) {
        const auto& total = alerts->seriousAlerts;
        serious.value = QString::number(total.total);
        serious.caption = total.total < 1 || !total.topKind ? l10n.text("guardianWeekNoAlerts")
                                                            : presentation::tamperKindLabel(l10n, *total.topKind);
        if (total.total > 0) serious.captionTone = QStringLiteral("caution");
    }
    return {screen, lessons, blocks, serious};
}

QString weekKicker(const AppLocalizations& l10n, const std::optional<WeekReport>& report) {
    if (!report) return l10n.text("guardianWeekKicker");
    // The report's end is taken as the first day after the week, hence the day off: a start of
    // March 3 and an end of March 10 read as March 3 to March 9.
    return l10n
        .format("guardianWeekKickerRange",
                {shortMonthDay(l10n, report->start.date()), shortMonthDay(l10n, report->end.date().addDays(-1))})
        .toUpper();
}

QList<WeekHighlight> weekHighlights(const AppLocalizations& l10n, const WeekReport& report) {
    QList<WeekHighlight> items;
    if (const auto& day = report.longestDay) {
        // Qt counts Monday as 1 up to Sunday as 7, and the cast needs a count from 0, so Wednesday
        // goes from 3 to 2. This relies on Weekday starting at Monday.
        const auto weekday = static_cast<Weekday>(day->start.date().dayOfWeek() - 1);
        const QString time = ui::formatScreenTime(l10n, day->seconds);
        std::optional<QString> category;
        if (day->topCategory) category = presentation::appCategoryLabel(l10n, day->topCategory->appCategory);
        const QString detail =
            category ? l10n.format("guardianWeekDayMetaCategory",
                                   {time, ui::formatScreenTime(l10n, day->topCategory->seconds), *category})
                     : l10n.format("guardianWeekDayMeta", {time});
        items.append({l10n.format("guardianWeekLongestDay", {presentation::weekdayLong(l10n, weekday)}), detail,
                      QStringLiteral("neutral")});
    }
    for (const auto& mode : report.modesKept) {
        if (mode.keptDays <= 0) continue;
        const QString title = isOne(mode.keptDays)
                                  ? l10n.format("guardianWeekModeKeptOne", {mode.name})
                                  : l10n.format("guardianWeekModeKept", {mode.name, QString::number(mode.keptDays)});
        QString detail = l10n.plural("guardianWeekScheduled", mode.scheduledDays);
        // A streak is named from two days up; a streak of 1 would add nothing to the title.
        if (mode.streakDays > 1)
            detail += QStringLiteral(" · ") + l10n.format("guardianWeekStreak", {QString::number(mode.streakDays)});
        items.append({title, detail, QStringLiteral("positive")});
    }
    return items;
}

// --- report e-mail request -----------------------------------------------------------

QString toString(ReportRequest state) {
    // Indexed by the enum's value, so the names must keep the order of ReportRequest: enviando is
    // 1 and gives "_Pedido.enviando". A state added without its name would shift the others or
    // read past the end.
    static const char* const names[] = {"parado",   "enviando",       "registrado", "espere",   "limiteDoDia",
                                        "emailNaoConfirmado", "semDados", "naoResponsavel", "naoConfigurado",
                                        "recusado", "semRede",        "semConta",   "modoLocal"};
    return QStringLiteral("_Pedido.") + QLatin1String(names[static_cast<int>(state)]);
}

ReportRequest reportRequestOf(ReportEmailResult result) {
    switch (result) {
    case ReportEmailResult::queued: return ReportRequest::registrado;
    case ReportEmailResult::tryLater: return ReportRequest::espere;
    case ReportEmailResult::dailyLimit: return ReportRequest::limiteDoDia;
    case ReportEmailResult::emailNotConfirmed: return ReportRequest::emailNaoConfirmado;
    case ReportEmailResult::noSupervisedData: return ReportRequest::semDados;
    case ReportEmailResult::notGuardian: return ReportRequest::naoResponsavel;
    case ReportEmailResult::channelNotReady: return ReportRequest::naoConfigurado;
    case ReportEmailResult::refused: break;
    }
    return ReportRequest::recusado;
}

ReportRequest reportRequestOfFailure(std::exception_ptr failure) {
    // Rethrows the stored exception to sort it by type, so the pointer must not be null. Handlers
    // are tried from top to bottom: NotProvidedError stands before std::logic_error so that a
    // missing service ends as a state instead of being thrown on.
    try {
        std::rethrow_exception(failure);
    } catch (const SupervisionUnavailable& unavailable) {
        switch (unavailable.reason()) {
        case SupervisionUnavailableReason::localMode: return ReportRequest::modoLocal;
        case SupervisionUnavailableReason::signedOut: return ReportRequest::semConta;
        case SupervisionUnavailableReason::offline: return ReportRequest::semRede;
        case SupervisionUnavailableReason::serverError: break;
        }
        return ReportRequest::recusado;
    } catch (const NotProvidedError&) {
        return ReportRequest::naoConfigurado;
    } catch (const std::logic_error&) {
        // The fault leaves this function again, as does anything not derived from std::exception.
        // Callers must be ready: sendAsync() settles its state before the call, and currentNote()
        // catches what comes out.
        throw;
    } catch (const std::exception&) {
        return ReportRequest::recusado;
    }
}

std::optional<ReportNote> reportRequestNote(const AppLocalizations& l10n, ReportRequest state) {
    const QString caution = QStringLiteral("caution");
    const QString neutral = QStringLiteral("neutral");
    switch (state) {
    case ReportRequest::parado:
    case ReportRequest::enviando: return std::nullopt;
    case ReportRequest::registrado: return ReportNote{l10n.text("guardianWeekNoteQueued"), QStringLiteral("positive")};
    case ReportRequest::espere: return ReportNote{l10n.text("guardianWeekNoteTryLater"), caution};
    case ReportRequest::limiteDoDia: return ReportNote{l10n.text("guardianWeekNoteDailyLimit"), caution};
    case ReportRequest::emailNaoConfirmado: return ReportNote{l10n.text("guardianWeekNoteConfirmEmail"), caution};
    case ReportRequest::semDados: return ReportNote{l10n.text("guardianWeekNoteNoData"), neutral};
    case ReportRequest::naoResponsavel: return ReportNote{l10n.text("guardianWeekNoteNotGuardian"), caution};
    case ReportRequest::naoConfigurado: return ReportNote{l10n.text("guardianWeekNoteNotReady"), caution};
    case ReportRequest::recusado: return ReportNote{l10n.text("guardianWeekNoteRefused"), caution};
    case ReportRequest::semRede: return ReportNote{l10n.text("guardianWeekNoteOffline"), caution};
    case ReportRequest::semConta: return ReportNote{l10n.text("guardianWeekNoteSignedOut"), neutral};
    case ReportRequest::modoLocal: return ReportNote{l10n.text("guardianWeekNoteLocalMode"), neutral};
    }
    return std::nullopt;
}

// --- grant-time sheet ----------------------------------------------------------------

QList<int> grantMinuteOptions(std::optional<int> requested) {
    QList<int> options{15, 30, 60};
    // A request of 45 gives 15, 30, 45, 60, while 0, 30 and 90 leave the three choices as they
    // are. The sort is needed because the append puts 45 after 60.
    if (!requested || *requested < 1 || *requested > 60 || options.contains(*requested)) return options;
    options.append(*requested);
    std::sort(options.begin(), options.end());
    return options;
}

int initialGrantMinutes(const QList<int>& options, std::optional<int> requested) {
    return requested && options.contains(*requested) ? *requested : 15;
}

QList<RuleTarget> grantableTargets(const QList<std::optional<LocalRuleSet>>& assignedSets) {
    QList<RuleTarget> targets;
    QSet<QString> keys;
    // The first occurrence wins: a target blocked in one set and limited in another is offered
    // once, at the place where it first came up. A target without a grant key cannot be compared
    // and is dropped.
    auto keep = [&](const RuleTarget& target) {
        const auto key = grantTargetKey(target);
        if (!key || keys.contains(*key)) return;
        keys.insert(*key);
        targets.append(target);
    };
    for (const auto& row : assignedSets) {
        if (!row || row->mode != QLatin1String("parental")) continue;
        RuleSetDocument document;
        // A set whose text does not parse is skipped alone, so targets of the other sets are still
        // offered.
        try {
            document = RuleSetDocument::fromJsonText(row->documentJson.toStdString());
        } catch (const std::exception&) {
            continue;
        }
        // Rules with an action other than block are passed over, while quotas are taken whatever
        // they limit.
        for (const auto& rule : document.rules)
            if (rule.action == RuleAction::block) keep(rule.target);
        for (const auto& quota : document.quotas) keep(quota.target);
    }
    return targets;
}

bool sameGrantTarget(const RuleTarget& a, const std::optional<RuleTarget>& b) {
    if (!b) return false;
    // The key is tested first because two targets without one would otherwise compare equal as
    // empty optionals.
    const auto key = grantTargetKey(a);
    return key && key == grantTargetKey(*b);
}

QList<RuleTarget> requestedFirst(const QList<RuleTarget>& targets, const std::optional<RuleTarget>& requested) {
    QList<RuleTarget> first;
    QList<RuleTarget> rest;
    // Splits the list while keeping the order inside both parts: A, B, C with C requested becomes
    // C, A, B. When nothing matches, first stays empty and the order is unchanged.
    for (const auto& target : targets) (sameGrantTarget(target, requested) ? first : rest).append(target);
    return first + rest;
}

QString grantFailureText(const AppLocalizations& l10n, std::exception_ptr failure) {
    // The guardian reads what went wrong in the interface's words: the
    // client's and the backend's own messages mean nothing to them.
    const char* reason = "grantTimeUnknown";
    // A StateError with another message, or an exception of a type not named below, keeps the
    // unknown reason and still yields a full sentence. Unlike reportRequestOfFailure(), nothing is
    // rethrown. The specific backend errors stand before BackendError, which takes what is left;
    // placed earlier it would swallow those that derive from it.
    try {
        std::rethrow_exception(failure);
    } catch (const SupervisionUnavailable& unavailable) {
        switch (unavailable.reason()) {
        case SupervisionUnavailableReason::localMode: reason = "grantTimeLocalMode"; break;
        case SupervisionUnavailableReason::signedOut: reason = "grantTimeSignedOut"; break;
        case SupervisionUnavailableReason::offline: reason = "grantTimeOffline"; break;
        case SupervisionUnavailableReason::serverError: reason = "grantTimeServer"; break;
        }
    } catch (const StateError& error) {
        // The app's own refusals are worded in Portuguese, for the log.
        if (error.message() == QString::fromUtf8(backend::kLocalModeMessage)) reason = "grantTimeLocalMode";
    } catch (const backend::AuthError&) {
        reason = "grantTimeSignedOut";
    } catch (const backend::NetworkError&) {
        reason = "grantTimeOffline";
    } catch (const backend::TimeoutError&) {
        reason = "grantTimeOffline";
    } catch (const backend::BackendError&) {
        reason = "grantTimeServer";
    } catch (...) {
    }
    return l10n.format("grantTimeFailure", {l10n.text(reason)});
}

}  // namespace murvello::guardian
