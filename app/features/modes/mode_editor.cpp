/*
 * Edits one mode: its name, its schedule and the apps it covers. Binding takes the rule set
 * controller and, where apps are listed, the apps holder from the services; the first usable
 * document then fills the fields, and later ones only refresh what is derived from it. Edits stay
 * in this object until a save hands them to the controller. Each edit must end in the changed
 * signal, because the chip and app rows are rebuilt from it. Save and delete run through one
 * shared operation and close the editor when they succeed while it is still shown.
 */
#include "features/modes/mode_editor.h"

#include <QDebug>
#include <QSet>
#include <QVariantMap>

#include "core/rule_engine/schedule_evaluation.h"
#include "core/repositories/rule_set_controller.h"
#include "util/detached.h"
#include "features/blocking/blocking_holders.h"
#include "l10n/l10n.h"

namespace murvello {
namespace {

// Rethrowing is the way to reach the message inside an exception_ptr. The pointer must not be
// null, so callers test the failure first.
void logFailure(const char* what, std::exception_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        qWarning().noquote() << what << e.what();
    } catch (...) {
        qWarning().noquote() << what;
    }
}

}  // namespace

ModeEditorViewModel::ModeEditorViewModel(QObject* parent)
    : BlockingEditorBase(parent),
      schedule_(new ScheduleEditorViewModel(this)),
      chips_(new ValueRowsModel({QStringLiteral("key"), QStringLiteral("identifier"), QStringLiteral("tooltip")}, this)),
      appOptions_(new ValueRowsModel({QStringLiteral("identifier"), QStringLiteral("label"), QStringLiteral("selected")},
                                     this)) {
    // Both lists follow every change row by row: an app ticked or removed
    // touches its own row only, and the others keep the keyboard's focus.
    connect(this, &ModeEditorViewModel::changed, this, [this] {
        // Connected in the constructor, so it runs before slots attached to this signal later:
        // they find the rows already up to date.
        chips_->replace(chipRows());
        appOptions_->replace(appOptionRows());
    });
    connect(l10n::L10n::instance(), &l10n::L10n::languageChanged, this, &ModeEditorViewModel::bound);
    // Also rebuilds the chip rows, whose tooltips are translated text.
    connect(l10n::L10n::instance(), &l10n::L10n::languageChanged, this, &ModeEditorViewModel::changed);
}

void ModeEditorViewModel::setModeId(const QString& modeId) {
    if (modeId_ == modeId) return;
    modeId_ = modeId;
    // Must precede the bind, which ends in a refresh: with the flag still set, the fields of the
    // previous mode would stay under the new id.
    initialised_ = false;
    bind();
}

std::optional<QString> ModeEditorViewModel::modeIdValue() const {
    return modeId_.isEmpty() ? std::nullopt : std::optional<QString>(modeId_);
}

QString ModeEditorViewModel::titleFor(const std::optional<QString>& modeId) {
    return texts().text(modeId ? "modesTitleEdit" : "modesTitleNew");
}

void ModeEditorViewModel::bind() {
    // The old holders are shared and may outlive this binding, so their signals are cut before the
    // pointers are dropped. The filled flag is left alone here: binding again for the same mode
    // keeps what was typed.
    disconnect(connection_);
    disconnect(appsConnection_);
    controller_.reset();
    apps_.reset();
    emit bound();
    if (services_ && subject_) {
        controller_ = services_->ruleSet(subject_->subject()->target());
        connection_ = connect(controller_.get(), &RuleSetController::stateChanged, this, &ModeEditorViewModel::refresh);
        // Where apps aren't listed the holder stays null, and the apps state then reads as
        // loading.
        if (listsApps()) {
            apps_ = subject_->subject()->watchApps(*services_);
            appsConnection_ = connect(apps_.get(), &BlockingAppsHolder::changed, this, &ModeEditorViewModel::changed);
        }
    }
    refresh();
}

ModeEditorViewModel::AppsState ModeEditorViewModel::appsState() const {
    // A value wins over an error, so a failed refresh doesn't take away a list that was already
    // read.
    if (apps_ && apps_->value()) return AppsState::AppsList;
    return apps_ && apps_->error() ? AppsState::AppsFailed : AppsState::AppsLoading;
}

std::vector<ValueRow> ModeEditorViewModel::appOptionRows() const {
    if (!apps_ || !controller_ || !controller_->document()) return {};
    const std::optional<BlockingApps> apps = apps_->value();
    if (!apps) return {};
    std::vector<ValueRow> rows;
    QSet<QString> shown;
    const auto row = [this, &rows, &shown](const QString& identifier, const QString& label) {
        shown.insert(identifier);
        // The identifier is the row's key and also stands in for a blank label.
        rows.push_back({identifier, QVariantMap{{QStringLiteral("identifier"), identifier},
                                                {QStringLiteral("label"), label.trimmed().isEmpty() ? identifier : label},
                                                {QStringLiteral("selected"), selection_.contains(identifier)}}});
    };
    for (const BlockingApp& app : visibleBlockingApps(apps->apps, *controller_->document())) row(app.identifier, app.label);
    // A ticked app always stays in the list, even when it is no longer reported.
    for (const auto& [key, app] : selection_.selected) {
        // Ticked apps already listed above are skipped, which keeps the row keys unique.
        if (!shown.contains(app.identifier)) row(app.identifier, app.label.value_or(QString()));
    }
    return rows;
}

QString ModeEditorViewModel::appsNotArrived() const {
    if (!subject_ || !apps_ || !apps_->value() || !apps_->value()->inventoryEmpty) return {};
    return subject_->subject()->appsNotArrivedNote(texts()).value_or(QString());
}

QString ModeEditorViewModel::noAppsText() const {
    // Gives way to the note about apps that haven't arrived, so the two never show together. A
    // ticked app that is no longer reported still makes a row and suppresses this text.
    if (!subject_ || appsState() != AppsState::AppsList || !appsNotArrived().isEmpty() || !appOptionRows().empty())
        return {};
    return subject_->subject()->noAppsNote(texts());
}

ReadFailure::Kind ModeEditorViewModel::appsFailureKind() const {
    if (!subject_ || appsState() != AppsState::AppsFailed) return ReadFailure::Kind::NoFailure;
    return subject_->subject()->appsFailureKind(apps_->error());
}

void ModeEditorViewModel::toggleApp(const QString& identifier, const QString& label) {
    if (selection_.contains(identifier)) {
        selection_.remove(identifier);
    } else {
        const std::optional<QString> named = label.trimmed().isEmpty() || label == identifier
                                                 ? std::nullopt
                                                 : std::optional<QString>(label);
        selection_.add(identifier, AppTarget{RulePlatform::android, identifier, named});
    }
    emit changed();
}

void ModeEditorViewModel::retryApps() {
    if (services_ && subject_) subject_->subject()->refreshApps(*services_);
}

RulePlatform ModeEditorViewModel::editingPlatform() const {
    // Without services the platform falls back to windows; without a subject the current platform
    // is used as it is.
    const RulePlatform current = services_ ? services_->currentPlatform() : RulePlatform::windows;
    return subject_ ? effectiveAuthoringPlatform(subject_->subject()->target(), current) : current;
}

QString ModeEditorViewModel::defaultTimeZone() const {
    return services_ ? services_->localTimezone() : QStringLiteral("UTC");
}

void ModeEditorViewModel::refresh() {
    // Filled once: a later sync must not overwrite what is being typed.
    if (!initialised_ && controller_ && controller_->hasDocument()) {
        const RuleSetDocument& document = *controller_->document();
        // A mode the document doesn't hold yet leaves the fields unfilled, so a later sync that
        // brings it can still fill them.
        if (isNew() || document.modeById(modeId_)) fill(document);
    }
    emit changed();
}

void ModeEditorViewModel::fill(const RuleSetDocument& document) {
    initialised_ = true;
    const auto mode = document.modeById(modeIdValue());
    name_ = mode ? mode->name : QString();
    // A new mode, or one without a schedule, starts from an empty schedule in the default time
    // zone.
    ScheduleDraft draft = ScheduleDraft::of(mode ? mode->schedule : std::nullopt, defaultTimeZone());
    schedule_->setDraft(std::move(draft));
    selection_ = mode ? modeSelectionOf(document, mode->id, editingPlatform()) : ModeAppSelection{};
}

bool ModeEditorViewModel::loading() const {
    // No controller yet also counts as loading. A failed status matters only while there is no
    // document; with one at hand the editor is neither loading nor failed.
    return !controller_ || (!controller_->hasDocument() && controller_->status() != RuleSetController::Status::Failed);
}

bool ModeEditorViewModel::failed() const {
    return controller_ && !controller_->hasDocument() && controller_->status() == RuleSetController::Status::Failed;
}

ModeEditorViewModel::FailureKind ModeEditorViewModel::failureKind() const {
    // Also the answer when nothing failed, so this has meaning only together with failed().
    if (!failed() || !subject_ || !subject_->subject()->target().isPersonal()) return FailureKind::FailureOther;
    return FailureKind::FailureStorage;
}

bool ModeEditorViewModel::missing() const {
    // The screen's own deletion must not show this before the screen closes.
    return controller_ && controller_->hasDocument() && !isNew() && !busy() &&
           !controller_->document()->modeById(modeId_);
}

QString ModeEditorViewModel::nameError() const {
    // The error waits for the first save attempt, so an untouched new mode doesn't open with one.
    return tried_ && name_.trimmed().isEmpty() ? texts().text("modesNameError") : QString();
}

std::vector<ValueRow> ModeEditorViewModel::chipRows() const {
    std::vector<ValueRow> rows;
    for (const auto& [key, app] : selection_.selected) {
        rows.push_back({key, QVariantMap{{QStringLiteral("key"), key},
                                         {QStringLiteral("identifier"), app.identifier},
                                         {QStringLiteral("tooltip"), texts().format("modesChipRemove", {app.identifier})}}});
    }
    return rows;
}

QString ModeEditorViewModel::typedAppsNote() const {
    return subject_ ? subject_->subject()->typedAppsNote(texts()) : QString();
}

QString ModeEditorViewModel::modesNote() const {
    return subject_ ? subject_->subject()->modesNote(texts()) : QString();
}

QString ModeEditorViewModel::deleteTitle() const {
    const auto mode = controller_ && controller_->document() ? controller_->document()->modeById(modeIdValue())
                                                             : std::nullopt;
    // The stored name comes before the typed one, so an unsaved rename doesn't change which mode
    // the question names.
    return texts().format("modesDeleteTitle", {mode ? mode->name : name_.trimmed()});
}

void ModeEditorViewModel::retry() {
    if (controller_) controller_->reload();
}

void ModeEditorViewModel::setName(const QString& name) {
    if (name_ == name) return;
    name_ = name;
    emit changed();
}

bool ModeEditorViewModel::includeTyped(const QString& text) {
    const TypedApp outcome = includeTypedApp(selection_, editingPlatform(), text);
    // Ignored text sends no signal, so the field isn't told to clear and keeps what was typed.
    if (outcome == TypedApp::ignored) return false;
    emit changed();
    emit fieldCleared();
    return true;
}

void ModeEditorViewModel::removeApp(const QString& key) {
    selection_.remove(key);
    emit changed();
}

void ModeEditorViewModel::report(const QString& text) {
    if (!messenger_) return;
    messenger_->hide();
    messenger_->show(text);
}

void ModeEditorViewModel::save(const QString& typed) { detached(saveAsync(typed), "mode editor"); }

// The text is taken by value because the coroutine can outlive the caller's string.
QCoro::Task<bool> ModeEditorViewModel::saveAsync(QString typed) {
    if (busy() || !controller_ || !subject_ || !schedule_->draft()) co_return false;
    const RulePlatform platform = editingPlatform();
    // Text still in the field is added before the checks, and it stays in the selection even if
    // they then stop the save.
    if (platform != RulePlatform::android) includeTyped(typed);
    tried_ = true;
    // Errors are switched on before the check, so a save that stops there shows the reasons.
    schedule_->showErrors();
    emit changed();
    const ScheduleDraft draft = *schedule_->draft();
    const ModeSaveCheck check =
        checkModeSave(name_, draft.scheduled, static_cast<int>(draft.days.size()), static_cast<int>(draft.windows.size()));
    if (!check.passes()) co_return false;

    // The texts, the messenger and the controller are copied to locals before the wait. The editor
    // may be gone when it ends, and this object is used again only if the outcome says it is still
    // shown.
    const QString confirmation = subject_->subject()->saveConfirmation(texts()).value_or(QString());
    const QString failure = texts().text("blockingSaveFailed");
    const QString gone = texts().text("modesGone");
    const auto mode = controller_->document() ? controller_->document()->modeById(modeIdValue()) : std::nullopt;
    // Saving keeps the on or off state of an existing mode; a new one starts enabled.
    const bool enabled = mode ? mode->enabled : true;
    QPointer<SnackMessenger> messenger = messenger_;
    // Shares ownership, so the write can finish even if a new binding drops the member meanwhile.
    std::shared_ptr<RuleSetController> controller = controller_;
    // The closure holds copies, so edits made during the write don't reach it.
    auto running = operation_.run([controller, apps = selection_.all(), enabled, id = modeIdValue(), name = name_,
                                   schedule = draft.toSchedule()] {
        return controller->saveModeWithApps(apps, enabled, id, name, schedule);
    });
    const auto outcome = co_await std::move(running);
    if (messenger) messenger->hide();
    if (outcome.failure) {
        logFailure("Falha ao salvar o modo:", outcome.failure);
        if (messenger) messenger->show(failure);
        co_return false;
    }
    // A false value is no failure: the mode was gone. The message says so, yet the editor still
    // closes and the result is true, which therefore means only that the write didn't fail.
    if (messenger) messenger->show(*outcome.value ? confirmation : gone);
    if (outcome.shown) close();
    co_return true;
}

// Busy stays set: the editor is closing.
void ModeEditorViewModel::close() {
    closing_ = true;
    emit changed();
    emit closeRequested();
}

void ModeEditorViewModel::deleteMode() { detached(deleteAsync(), "mode editor"); }

QCoro::Task<bool> ModeEditorViewModel::deleteAsync() {
    // A new mode has nothing stored to delete, and a running save or delete keeps this one out.
    if (busy() || !controller_ || !subject_ || isNew()) co_return false;
    const QString confirmation = subject_->subject()->saveConfirmation(texts()).value_or(QString());
    const QString failure = texts().text("blockingSaveFailed");
    QPointer<SnackMessenger> messenger = messenger_;
    std::shared_ptr<RuleSetController> controller = controller_;
    auto running = operation_.run([controller, id = modeId_] { return controller->deleteMode(id); });
    const auto outcome = co_await std::move(running);
    if (messenger) messenger->hide();
    if (outcome.failure) {
        logFailure("Falha ao apagar o modo:", outcome.failure);
        if (messenger) messenger->show(failure);
        co_return false;
    }
    if (messenger) messenger->show(confirmation);
    // After a failure the editor stays open for another try; here it closes only if it is still
    // shown.
    if (outcome.shown) close();
    co_return true;
}

}  // namespace murvello
