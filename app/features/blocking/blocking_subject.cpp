/*
 * Builds the app rows of the blocking editor, answers the subject hooks with their default and
 * personal values, and runs saves that end in a message. blockingAppsOf makes the rows and sorts
 * them with compareBlockingApps; visibleBlockingApps filters rows against a document, so its
 * result holds only for that document's rules and quotas. A save enters through saveForSubject,
 * which takes the confirmation from the subject and passes the action to saveWithFeedback, which
 * awaits it and speaks through the SnackMessenger if that still exists.
 */
#include "features/blocking/blocking_subject.h"

#include <QDebug>
#include <QUrl>

#include <algorithm>

#include "features/blocking/blocking_holders.h"
#include "features/blocking/blocking_services.h"
#include "l10n/l10n.h"

namespace murvello {

int compareBlockingApps(const BlockingApp& a, const BlockingApp& b) {
    const qint64 left = a.secondsToday.value_or(0);
    const qint64 right = b.secondsToday.value_or(0);
    // More seconds gives an earlier place: 120 against 60 returns -1. A missing figure and a real
    // 0 tie here and go on to the label.
    if (left != right) return left > right ? -1 : 1;
    // Character codes, not the locale's collation: the same order everywhere.
    const QString la = a.label.toLower();
    const QString lb = b.label.toLower();
    // 0 means equal use and labels that differ at most in case, such as "Maps" and "maps". The
    // identifier is not consulted, so the order of such rows is left to the caller's stable sort.
    return la < lb ? -1 : (lb < la ? 1 : 0);
}

QSet<QString> citedAppIdentifiers(const RuleSetDocument& document) {
    QSet<QString> cited;
    const auto cite = [&cited](const RuleTarget& target) {
        const auto* app = std::get_if<AppTarget>(&target);
        // get_if gives null when the target holds another kind, and an app of another platform is
        // skipped too. The set folds an app named by both a rule and a quota into one entry.
        if (app && app->platform == RulePlatform::android) cited.insert(app->identifier);
    };
    for (const Rule& rule : document.rules) cite(rule.target);
    for (const Quota& quota : document.quotas) cite(quota.target);
    return cited;
}

std::vector<BlockingApp> visibleBlockingApps(const std::vector<BlockingApp>& apps, const RuleSetDocument& document) {
    const QSet<QString> cited = citedAppIdentifiers(document);
    std::vector<BlockingApp> shown;
    for (const BlockingApp& app : apps) {
        // A missing figure counts as unused. Rows made by blockingAppsOf have isSystem false, so
        // none of them is dropped here.
        if (app.isSystem && app.secondsToday.value_or(0) < 1 && !cited.contains(app.identifier)) continue;
        shown.push_back(app);
    }
    return shown;
}

BlockingApps blockingAppsOf(const std::vector<InstalledApp>& installed,
                            const std::optional<QMap<QString, qint64>>& usageToday) {
    std::vector<BlockingApp> rows;
    for (const InstalledApp& app : installed) {
        BlockingApp row{app.identifier, app.label, std::nullopt, std::nullopt, false};
        // An app absent from a known map gets 0, not an empty optional, so either every row has a
        // figure or none has, as hasUsage promises.
        if (usageToday) row.secondsToday = usageToday->value(app.identifier, 0);
        rows.push_back(std::move(row));
    }
    // The rows' order sorted by pointer: sorting the rows themselves has GCC
    // at -O1 flag their optional members as maybe uninitialised inside
    // std::stable_sort's rotations.
    std::vector<BlockingApp*> order;
    order.reserve(rows.size());
    // Pointers are taken only once rows is complete, since a push_back that reallocates would
    // leave them dangling.
    for (BlockingApp& row : rows) order.push_back(&row);
    std::stable_sort(order.begin(), order.end(),
                     [](const BlockingApp* a, const BlockingApp* b) { return compareBlockingApps(*a, *b) < 0; });
    BlockingApps result;
    result.apps.reserve(rows.size());
    for (BlockingApp* row : order) result.apps.push_back(std::move(*row));
    result.hasUsage = usageToday.has_value();
    return result;
}

std::shared_ptr<BlockingAppsHolder> BlockingSubject::watchApps(const BlockingServices& services) const {
    // This computer reports no usage per app, so the rows carry none.
    return std::make_shared<BlockingAppsHolder>(services.installedApps());
}

void BlockingSubject::refreshApps(const BlockingServices& services) const { services.installedApps()->invalidate(); }

QString BlockingSubject::usageNoteText(const l10n::AppLocalizations&) const { return {}; }

QString BlockingSubjectRef::usageNoteText() const {
    return subject_->usageNoteText(l10n::L10n::instance()->catalogue());
}

std::optional<QString> BlockingSubject::appsNotArrivedNote(const l10n::AppLocalizations&) const { return std::nullopt; }

QString BlockingSubject::noAppsNote(const l10n::AppLocalizations& texts) const {
    return texts.text("blockingNoAppsBody");
}

std::optional<QString> BlockingSubject::saveConfirmation(const l10n::AppLocalizations& texts) const {
    return texts.text("blockingSavedOnThisDevice");
}

std::optional<QString> BlockingSubject::sitesNote(const l10n::AppLocalizations& texts) const {
    return texts.text("blockingSitesNoteOwn");
}

QString PersonalBlockingSubject::modesKicker(const l10n::AppLocalizations& texts) const {
    return texts.text("blockingModesKicker");
}

QString PersonalBlockingSubject::modesNote(const l10n::AppLocalizations& texts) const {
    return texts.text("blockingModesNote");
}

QString PersonalBlockingSubject::usageNote() const {
    return QStringLiteral("qrc:/Murvello/features/blocking/UsageNoteThisDevice.qml");
}

QString PersonalBlockingSubject::typedAppsNote(const l10n::AppLocalizations& texts) const {
    return texts.text("blockingTypedAppsNote");
}

// An id "a&b c" gives "/blocklist/mode?modo=a%26b%20c"; without an id the path has no query at
// all.
QString PersonalBlockingSubject::modeEditorLocation(const std::optional<QString>& modeId) const {
    QString location = QStringLiteral("/blocklist/mode");
    if (!modeId) return location;
    // Query-encoded: "&", "#", "=" and spaces in an id must not end the value.
    return location + QStringLiteral("?modo=") +
           QString::fromLatin1(QUrl::toPercentEncoding(*modeId));
}

std::shared_ptr<const BlockingSubject> PersonalBlockingSubject::instance() {
    static const auto subject = std::make_shared<const PersonalBlockingSubject>();
    return subject;
}

void SnackMessenger::show(const QString& text) {
    text_ = text;
    // Raised before changed is emitted, so a listener reads the new text and the new serial
    // together.
    ++serial_;
    emit changed();
}

void SnackMessenger::hide() {
    emit hidden();
}

QCoro::Task<bool> saveWithFeedback(QPointer<SnackMessenger> messenger, EditAction action,
                                   std::optional<QString> message) {
    // Taken now: the messages go to the window even when the pane that asked
    // for the save has gone by the time it ends.
    const QString failure = l10n::L10n::instance()->catalogue().text("blockingSaveFailed");
    bool done = false;
    try {
        // Called inside the try so that an action that throws before returning a task is handled
        // like one that fails while awaited. action is a by-value parameter and lives in the
        // coroutine frame, so what its closure captured stays alive during the wait.
        auto running = action();
        co_await std::move(running);
        done = true;
    } catch (const std::exception& error) {
        qWarning().noquote() << "Falha ao salvar uma alteração do bloqueio:" << error.what();
    } catch (...) {
        qWarning().noquote() << "Falha ao salvar uma alteração do bloqueio.";
    }
    // The QPointer is tested after the wait because the messenger may have been destroyed
    // meanwhile; the caller still gets the result.
    if (!messenger) co_return done;
    if (!done) {
        messenger->hide();
        messenger->show(failure);
    } else if (message) {
        messenger->hide();
        messenger->show(*message);
    }
    co_return done;
}

QCoro::Task<bool> saveForSubject(QPointer<SnackMessenger> messenger, std::shared_ptr<const BlockingSubject> subject,
                                 EditAction action) {
    auto saving = saveWithFeedback(messenger, std::move(action),
                                   subject->saveConfirmation(l10n::L10n::instance()->catalogue()));
    const bool done = co_await std::move(saving);
    co_return done;
}

}  // namespace murvello
