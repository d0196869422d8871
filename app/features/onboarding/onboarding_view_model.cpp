/*
 * Drives the onboarding screens from an OnboardingPort: it holds the chosen role, the step index,
 * the slide deck, the ticked categories, the PIN state and the invitation. Each change ends in
 * refresh, which drops connect state that no longer applies, rebuilds the row models and then
 * emits changed. User actions start detached coroutines that await the port and, when they
 * succeed, go on through next, which either moves the index or completes the flow. The step list
 * is recomputed on demand from the role, the signed-in state kept from the start and the live
 * permission status. Because the view model or the port can go away during an await, coroutines
 * hold QPointers or check the outcome's shown flag before they touch state again.
 */
#include "features/onboarding/onboarding_view_model.h"

#include <QClipboard>
#include <QDebug>
#include <QGuiApplication>
#include <QLocale>

#include <algorithm>

#include "util/detached.h"
#include "core/contracts/enforcement_models.h"
#include "features/protection/enforcement_texts.h"
#include "features/family/family_logic.h"
#include "features/permissions/permission_requests.h"
#include "l10n/l10n.h"
#include "features/presentation/domain_formatters.h"

namespace murvello {

namespace {

// Texts are looked up at the time of the call, so a string built after a language change is in the
// new language.
QString txt(const char* key) { return texts().text(key); }
QString fmt(const char* key, const QStringList& args) { return texts().format(key, args); }

CuriosityRole curiosityRoleOf(DeviceRole role) {
    switch (role) {
        case DeviceRole::own: return CuriosityRole::own;
        case DeviceRole::resp: return CuriosityRole::resp;
        case DeviceRole::kid: break;
    }
    // kid lands here by its break, as would a value outside the enum.
    return CuriosityRole::kid;
}

// Matches against toName, so the names accepted here are the same ones roleCardRows writes into
// its rows. Anything else gives none.
std::optional<DeviceRole> parseRole(const QString& name) {
    for (auto role : {DeviceRole::own, DeviceRole::resp, DeviceRole::kid}) {
        if (toName(role) == name) return role;
    }
    return std::nullopt;
}

// The dynamic_cast finds an EnforcementException behind the base reference and words it for the
// user; other exceptions show their what() text, read as UTF-8.
QString messageOf(const std::exception& error) {
    if (const auto* enforcement = dynamic_cast<const EnforcementException*>(&error)) {
        return enforcementErrorText(*enforcement);
    }
    return QString::fromUtf8(error.what());
}

QStringList permissionRoles() {
    return {QStringLiteral("permission"), QStringLiteral("name"),        QStringLiteral("purpose"),
            QStringLiteral("granted"),    QStringLiteral("tappable"),    QStringLiteral("buttonLabel"),
            QStringLiteral("semantics"),  QStringLiteral("stateLabel")};
}

// Builds one of the two permission lists: rows whose essential flag differs from the argument are
// left out. Accessibility thus lands in the essential list and vpn in the recommended one, both in
// the order of the input.
QVariantList rowsOf(const std::vector<EnforcementPermission>& permissions, const std::optional<PermissionStatus>& status,
                    bool essential, bool requesting) {
    const auto& t = texts();
    QVariantList rows;
    for (EnforcementPermission permission : permissions) {
        if (isEssentialPermission(permission) != essential) continue;
        // An absent status reads as not applicable, so no row could claim a grant that has not
        // been read.
        const PermissionState state = status ? status->of(permission) : PermissionState::notApplicable;
        const QString name = presentation::permissionName(t, permission);
        const QString purpose = presentation::permissionShort(t, permission);
        rows.append(QVariantMap{
            {QStringLiteral("permission"), toName(permission)},
            {QStringLiteral("name"), name},
            {QStringLiteral("purpose"), purpose},
            {QStringLiteral("granted"), state == PermissionState::granted},
            {QStringLiteral("tappable"), permissionRowTappable(state, requesting)},
            {QStringLiteral("buttonLabel"),
             t.text(state == PermissionState::permanentlyDenied ? "permissionsInSettings" : "permissionsGrant")},
            {QStringLiteral("semantics"), QStringLiteral("%1. %2").arg(name, purpose)},
            {QStringLiteral("stateLabel"), presentation::permissionStateLabel(t, state)},
        });
    }
    return rows;
}

}  // namespace

OnboardingViewModel::OnboardingViewModel(QObject* parent)
    : QObject(parent),
      roleCards_(new ValueRowsModel({QStringLiteral("role"), QStringLiteral("title"), QStringLiteral("subtitle"),
                                     QStringLiteral("detail"), QStringLiteral("stepsLine"), QStringLiteral("selected"),
                                     QStringLiteral("semantics")},
                                    QStringLiteral("role"), this)),
      essentialRows_(new ValueRowsModel(permissionRoles(), QStringLiteral("permission"), this)),
      recommendedRows_(new ValueRowsModel(permissionRoles(), QStringLiteral("permission"), this)),
      limitations_(new presentation::LimitationLinesModel(this)),
      categoryCards_(new ValueRowsModel({QStringLiteral("key"), QStringLiteral("name"), QStringLiteral("count"),
                                         QStringLiteral("icon"), QStringLiteral("ticked"), QStringLiteral("semantics")},
                                        QStringLiteral("key"), this)) {
    // The models hold finished strings, so a language change has to rebuild the rows as well as
    // emit changed for the computed texts.
    connect(l10n::L10n::instance(), &l10n::L10n::languageChanged, this, [this] {
        syncRows();
        emit changed();
    });
    // The role cards need no port, so they are filled from the start; the category rows stay empty
    // until a port is set.
    syncRows();
}

OnboardingViewModel::~OnboardingViewModel() = default;

void OnboardingViewModel::setPort(OnboardingPort* port) {
    // Setting the same port again must not reset the role, which the user may have changed since.
    if (port_ == port) return;
    // Without this the former port's changed signal would go on refreshing this object.
    disconnect(portConnection_);
    port_ = port;
    if (port_) {
        // The role is read once: later changes of the stored role are not followed.
        role_ = port_->storedRole();
        // The kept signed-in state belongs to the former port; clearing it lets steps read it from
        // the new one.
        hadAccount_.reset();
        portConnection_ = connect(port_, &OnboardingPort::changed, this, &OnboardingViewModel::refresh);
    }
    refresh();
}

// The order matters: stale connect state goes first, then the rows are rebuilt, and changed comes
// last so that its listeners read a finished state.
void OnboardingViewModel::refresh() {
    followConnectStep();
    syncRows();
    emit changed();
}

void OnboardingViewModel::syncRows() {
    roleCards_->replace(roleCardRows());
    // The status is read once and used for both lists, so that they agree with each other.
    const auto status = port_ ? port_->permissionStatus() : std::nullopt;
    const auto visible = visiblePermissions();
    // Whether a row can be tapped is worked out from busy() at this moment, so the rows show a
    // change of it only after the next sync.
    essentialRows_->replace(rowsOf(visible, status, true, busy()));
    recommendedRows_->replace(rowsOf(visible, status, false, busy()));
    limitations_->setLimitations(limitationTexts());
    categoryCards_->replace(categoryCardRows());
}

void OnboardingViewModel::followConnectStep() {
    // Only a step that holds something has anything to drop; the step list is
    // not built for it (the signed-in state is read when the list is first built).
    if (!connectShown_) return;
    // An open deck counts as having left the step, even when the index still points at connect.
    if (port_ && !deckOpen_ && currentStep() == OnboardingStep::connect) return;
    connectShown_ = false;
    endConnectStep();
}

// Forgets the invitation and all that hangs on it. Raising connectOpening_ makes a generateAsync
// still waiting see a different number from the one it captured, so its answer is not shown on a
// later visit.
void OnboardingViewModel::endConnectStep() {
    ++connectOpening_;
    members_.cancel();
    invite_.reset();
    inviteName_.clear();
    joined_ = false;
    connectError_.reset();
    generation_.reset();
}

// Read from the live status at each call, so the permissions step of resp appears once the status
// says that the service applies.
bool OnboardingViewModel::serviceListed() const {
    if (!port_) return false;
    const auto listed = onboardingPermissions(port_->permissionStatus());
    return std::find(listed.begin(), listed.end(), EnforcementPermission::windowsService) != listed.end();
}

std::vector<OnboardingStep> OnboardingViewModel::steps() const {
    // The signed-in state is kept from the first build so that signing in during the flow does not
    // remove the account step. Take mode, account, pin, connect at index 1: if account vanished,
    // index 1 would become pin and the next move would pass over it. For kid nothing is read, so a
    // later switch to another role still reads it fresh.
    if (role_ != DeviceRole::kid && !hadAccount_ && port_) hadAccount_ = port_->signedIn();
    return buildOnboardingSteps(role_, hadAccount_.value_or(false), serviceListed());
}

OnboardingStep OnboardingViewModel::currentStep() const {
    const auto list = steps();
    return list.empty() ? OnboardingStep::mode : list[currentIndex()];
}

OnboardingViewModel::Step OnboardingViewModel::step() const {
    switch (currentStep()) {
        case OnboardingStep::mode: return Step::Mode;
        case OnboardingStep::permissions: return Step::Permissions;
        case OnboardingStep::shield: return Step::Shield;
        case OnboardingStep::account: return Step::Account;
        case OnboardingStep::pin: return Step::Pin;
        case OnboardingStep::connect: break;
    }
    return Step::Connect;
}

QString OnboardingViewModel::roleLabel() const { return presentation::roleName(texts(), role_); }

// --- header and footer ---------------------------------------------------------

QString OnboardingViewModel::progressLabel() const { return stepProgressLabel(currentIndex() + 1, stepCount()); }

// Counts the current step as reached: the first of four gives 0.25 and the last gives 1.0. The
// check on total avoids a division by zero.
double OnboardingViewModel::progress() const {
    const int total = stepCount();
    return total > 0 ? double(currentIndex() + 1) / total : 0.0;
}

QString OnboardingViewModel::headerSemantics() const {
    return fmt("onboardingHeaderSemantics",
               {roleLabel(), QString::number(currentIndex() + 1), QString::number(stepCount())});
}

// Without a port the status is absent, which counts every essential permission of the role as
// missing.
int OnboardingViewModel::missingCount() const {
    return missingEssentialCount(role_, port_ ? port_->permissionStatus() : std::nullopt);
}

QString OnboardingViewModel::footerLabel() const {
    switch (currentStep()) {
        case OnboardingStep::mode: return fmt("onboardingStartAs", {roleLabel()});
        case OnboardingStep::permissions: return txt("onboardingContinue");
        case OnboardingStep::shield: return txt("onboardingTurnOn");
        case OnboardingStep::pin: return txt("onboardingSetPin");
        // The same button first makes the invitation and, once there is one, finishes the flow.
        case OnboardingStep::connect: return txt(invite_ ? "onboardingFinish" : "onboardingGenerate");
        case OnboardingStep::account: break;
    }
    return QString();
}

bool OnboardingViewModel::footerEnabled() const {
    // An unread status counts as missing permissions, so Continue stays disabled until the status
    // is there.
    if (currentStep() == OnboardingStep::permissions) return missingCount() == 0;
    return true;
}

QString OnboardingViewModel::footerNote() const {
    switch (currentStep()) {
        case OnboardingStep::permissions: {
            const int missing = missingCount();
            // The note goes away at zero, the same count that enables the button.
            return missing > 0 ? texts().plural("onboardingMissing", missing) : QString();
        }
        case OnboardingStep::shield: return texts().plural("onboardingGroups", static_cast<long long>(chosen_.size()));
        default: return QString();
    }
}

QString OnboardingViewModel::footerTextAction() const {
    // Leaving without an invitation is offered only until one has been made; from then on the main
    // button finishes the flow.
    return currentStep() == OnboardingStep::connect && !invite_ ? txt("onboardingLater") : QString();
}

// --- Mode step -----------------------------------------------------------------------

QVariantList OnboardingViewModel::roleCardRows() const {
    struct Card {
        DeviceRole role;
        const char* title;
        const char* subtitle;
        const char* detail;
    };
    static const Card cards[] = {
        {DeviceRole::own, "onboardingOwnTitle", "onboardingOwnSubtitle", "onboardingOwnDetail"},
        {DeviceRole::resp, "onboardingRespTitle", "onboardingRespSubtitle", "onboardingRespDetail"},
        {DeviceRole::kid, "onboardingKidTitle", "onboardingKidSubtitle", "onboardingKidDetail"},
    };
    // This counts the steps of the chosen role, which is why only the selected card shows it. For
    // own without an account it is 4; for kid it is 1 and the line is left out.
    const int count = stepCount();
    QVariantList out;
    for (const Card& card : cards) {
        const bool selected = card.role == role_;
        const QString stepsLine = selected && count > 1 ? texts().plural("onboardingStepsLine", count) : QString();
        QStringList semantics{txt(card.title), txt(card.subtitle)};
        if (selected) {
            // A screen reader hears the detail and the steps line on the selected card only,
            // though each row carries its detail.
            semantics << txt(card.detail);
            if (!stepsLine.isEmpty()) semantics << stepsLine;
        }
        out.append(QVariantMap{{QStringLiteral("role"), toName(card.role)},
                               {QStringLiteral("title"), txt(card.title)},
                               {QStringLiteral("subtitle"), txt(card.subtitle)},
                               {QStringLiteral("detail"), txt(card.detail)},
                               {QStringLiteral("stepsLine"), stepsLine},
                               {QStringLiteral("selected"), selected},
                               {QStringLiteral("semantics"), semantics.join(QStringLiteral(". "))}});
    }
    return out;
}

void OnboardingViewModel::selectRole(const QString& role) {
    // An unknown name leaves the role as it was.
    if (const auto parsed = parseRole(role)) {
        role_ = *parsed;
        refresh();
    }
}

// --- deck ----------------------------------------------------------------------------

int OnboardingViewModel::slideCount() const {
    if (!port_) return 0;
    const auto deck = port_->deck(curiosityRoleOf(role_));
    // No deck yet and an empty deck look the same to the callers: zero slides.
    return deck ? static_cast<int>(deck->slides.size()) : 0;
}

int OnboardingViewModel::slideIndex() const {
    const int n = slideCount();
    // slideIndex_ can lie past the end when the deck changes under it: with 3 slides a stored 5
    // reads as 2.
    return n > 0 ? std::clamp(slideIndex_, 0, n - 1) : 0;
}

QVariantMap OnboardingViewModel::slide() const {
    const int n = slideCount();
    // A missing port also gives zero slides, so the port needs no check of its own below.
    if (n == 0) return {};
    // Taken as a copy, since the deck the port returns is a temporary that ends with this
    // statement.
    const CuriositySlide s = port_->deck(curiosityRoleOf(role_))->slides.at(slideIndex());
    QStringList sources;
    for (const auto& source : s.sources) sources << fmt("onboardingSource", {source.label});
    return {{QStringLiteral("tag"), s.tag.toUpper()},
            {QStringLiteral("icon"), s.icon},
            {QStringLiteral("stat"), s.stat},
            {QStringLiteral("statLabel"), s.statLabel.toUpper()},
            {QStringLiteral("title"), s.title},
            {QStringLiteral("body"), s.body},
            {QStringLiteral("swap"), s.swap},
            {QStringLiteral("sources"), sources}};
}

QString OnboardingViewModel::deckButtonLabel() const {
    const int n = slideCount();
    // With 4 slides, indexes 0 to 2 say continue and index 3 has the closing label. Without slides
    // the closing label shows too, in line with deckNext, which then closes the deck.
    if (n > 0 && slideIndex_ < n - 1) return txt("onboardingContinue");
    return txt(role_ == DeviceRole::kid ? "onboardingDeckLastKid" : "onboardingDeckLast");
}

QString OnboardingViewModel::deckProgressSemantics() const {
    const int n = slideCount();
    // The upper bound is held at 1 or more because std::clamp needs its bounds in order when there
    // are no slides.
    const int k = std::clamp(slideIndex_ + 1, 1, std::max(n, 1));
    return fmt("onboardingDeckProgress", {QString::number(k), QString::number(n)});
}

void OnboardingViewModel::closeDeck(bool continuing) {
    // The flag falls before the refresh, so listeners see the deck closed and followConnectStep
    // judges by the step alone.
    deckOpen_ = false;
    refresh();
    // Closing by going back stays on the mode step; continuing moves to the next step, which for
    // kid means completing the flow, as its list holds only mode.
    if (continuing) detached(next(), "onboarding");
}

void OnboardingViewModel::deckBack() {
    // Back from the first slide leaves the deck for the mode step.
    if (slideIndex_ < 1) {
        closeDeck(false);
        return;
    }
    --slideIndex_;
    refresh();
}

void OnboardingViewModel::deckNext() {
    const int n = slideCount();
    // With no slides the test is 0 < -1, so the deck closes and the flow goes on instead of
    // getting stuck on an empty deck.
    if (slideIndex_ < n - 1) {
        ++slideIndex_;
        refresh();
        return;
    }
    closeDeck(true);
}

void OnboardingViewModel::deckSkip() { closeDeck(true); }

// --- moving ----------------------------------------------------------------------

void OnboardingViewModel::back() {
    // Moving away while an operation runs would let its result move on from a different step than
    // the one that started it.
    if (busy()) return;
    const bool signedIn = port_ && port_->signedIn();
    if (const auto b = previousOnboardingStep(steps(), stepIndex_, signedIn)) {
        stepIndex_ = *b;
        refresh();
    }
}

QCoro::Task<void> OnboardingViewModel::next() {
    QPointer<OnboardingViewModel> self(this);
    const bool signedIn = port_ && port_->signedIn();
    const auto i = nextOnboardingStep(steps(), stepIndex_, signedIn);
    // No next index means the current step was the last one, so moving on is completing.
    if (!i) {
        auto completing = completeFlow();
        co_await completing;
        co_return;
    }
    // The index is a member, so it may be written only while this object still exists.
    if (!self) co_return;
    stepIndex_ = *i;
    refresh();
}

QCoro::Task<void> OnboardingViewModel::completeFlow() {
    QPointer<OnboardingPort> port = port_;
    if (!port) co_return;
    // No age gate here: this platform has no push channel to ask it for.
    auto completing = operation_.run([port, role = role_] { return port->complete(role); });
    const auto outcome = co_await std::move(completing);
    // An outcome that is not to be shown ends here, before its failure is raised or done is
    // emitted.
    if (!outcome.shown) co_return;
    // A failed write leaves the flow on its step; pressing again repeats it.
    if (outcome.failure) std::rethrow_exception(outcome.failure);
    // Reached only after the port has stored everything, so whoever hears done can rely on the
    // completed flag.
    emit done();
}

// Runs the main button of the steps that have a plain one. The pin step goes through submitPin,
// the account step through accountDone and making an invitation through generate, because these
// need input or a screen of their own.
void OnboardingViewModel::primary() {
    if (busy()) return;
    switch (currentStep()) {
        case OnboardingStep::mode:
            // The mode step opens the deck from its first slide; the index moves only when the
            // deck is closed with continue or skip.
            deckOpen_ = true;
            slideIndex_ = 0;
            refresh();
            return;
        case OnboardingStep::permissions:
            // Checked again here, so a press that arrives while permissions are missing does
            // nothing.
            if (footerEnabled()) detached(next(), "onboarding");
            return;
        case OnboardingStep::shield: detached(activateAndNext(), "onboarding"); return;
        case OnboardingStep::connect:
            if (invite_) detached(completeFlow(), "onboarding");
            return;
        case OnboardingStep::pin:
        case OnboardingStep::account: return;
    }
}

void OnboardingViewModel::later() {
    // Completes the flow without an invitation, the counterpart of the text action that shows only
    // while there is none.
    if (busy() || invite_) return;
    detached(completeFlow(), "onboarding");
}

// --- Permissions step --------------------------------------------------------------

std::vector<EnforcementPermission> OnboardingViewModel::visiblePermissions() const {
    auto list = onboardingPermissions(port_ ? port_->permissionStatus() : std::nullopt);
    if (role_ == DeviceRole::resp) {
        // Keeps the list in line with stepEssentialPermissions, which asks only the service of
        // resp: no row appears that Continue would not wait for.
        std::erase_if(list, [](EnforcementPermission p) { return p != EnforcementPermission::windowsService; });
    }
    return list;
}


int OnboardingViewModel::grantedCount() const {
    const auto status = port_ ? port_->permissionStatus() : std::nullopt;
    const auto visible = visiblePermissions();
    return static_cast<int>(std::count_if(visible.begin(), visible.end(), [&](EnforcementPermission p) {
        // Without a status the visible list is empty as well, so the count is 0.
        return status && status->of(p) == PermissionState::granted;
    }));
}

QString OnboardingViewModel::grantedText() const {
    const int total = static_cast<int>(visiblePermissions().size());
    return fmt(total == 1 ? "permissionsGrantedOne" : "permissionsGrantedOther",
               {QString::number(grantedCount()), QString::number(total)});
}

QString OnboardingViewModel::essentialCountText() const {
    const auto visible = visiblePermissions();
    const auto n = std::count_if(visible.begin(), visible.end(), isEssentialPermission);
    return texts().plural("permissionsEssentialCount", n);
}

double OnboardingViewModel::grantedProgress() const {
    const int total = static_cast<int>(visiblePermissions().size());
    // An empty list gives 0.0 rather than a division by zero.
    return total > 0 ? double(grantedCount()) / total : 0.0;
}

QString OnboardingViewModel::grantedSemantics() const {
    return fmt("permissionsProgressSemantics",
               {QString::number(grantedCount()), QString::number(visiblePermissions().size())});
}

QStringList OnboardingViewModel::limitationTexts() const {
    return port_ ? serviceConditionTexts(port_->limitations()) : QStringList();
}

QString OnboardingViewModel::limitationNote() const {
    const auto list = limitationTexts();
    return list.isEmpty() ? QString() : list.first();
}

void OnboardingViewModel::grant(const QString& permission) {
    if (busy()) return;
    // A name that does not parse is ignored; rows carry names from toName.
    if (const auto parsed = parseEnforcementPermission(permission)) detached(grantAsync(*parsed), "onboarding");
}

QCoro::Task<void> OnboardingViewModel::grantAsync(EnforcementPermission permission) {
    QPointer<OnboardingViewModel> self(this);
    QPointer<OnboardingPort> port = port_;
    if (!port) co_return;
    QString failure;
    bool refused = false;
    // Only an EnforcementException becomes a message for the user; any other failure leaves this
    // coroutine through the detached call.
    try {
        auto requesting = port->requestPermission(permission, UsageConsentAudience::personal);
        co_await requesting;
    } catch (const EnforcementException& error) {
        refused = true;
        failure = enforcementErrorText(error);
    }
    // The view model can be gone once the request returns, so it is checked before the signal.
    if (self && refused) emit self->message(fmt("permissionsGrantFailure", {failure}));
}

// --- Starting shield -------------------------------------------------------------

QVariantList OnboardingViewModel::categoryCardRows() const {
    QVariantList out;
    if (!port_) return out;
    const auto& t = texts();
    // Sets the grouping of the number below: 1500 entries read 1.500 in Portuguese and 1,500 in
    // English.
    const QLocale locale(t.language() == l10n::Language::pt ? QStringLiteral("pt_BR") : QStringLiteral("en_US"));
    for (const CategoryOption& option : port_->categoryOptions()) {
        QString count;
        // An unknown count and a count of zero both leave the text blank, and exactly one has its
        // own singular text.
        if (option.entryCount && *option.entryCount >= 1) {
            count = *option.entryCount == 1 ? t.text("onboardingOneSite")
                                         : t.format("onboardingSites", {locale.toString(*option.entryCount)});
        }
        const QString name = presentation::categoryName(t, option.category);
        out.append(QVariantMap{
            {QStringLiteral("key"), option.category},
            {QStringLiteral("name"), name},
            {QStringLiteral("count"), count},
            {QStringLiteral("icon"), QString(QChar(presentation::categoryIcon(option.category)))},
            {QStringLiteral("ticked"), std::find(chosen_.begin(), chosen_.end(), option.category) != chosen_.end()},
            {QStringLiteral("semantics"), QStringLiteral("%1. %2").arg(name, presentation::categoryDescription(t, option.category))},
        });
    }
    return out;
}

void OnboardingViewModel::toggleCategory(const QString& key) {
    // A key already ticked is removed, so the list holds no duplicates and keeps the order of
    // ticking, which is also the order activate blocks in.
    const auto found = std::find(chosen_.begin(), chosen_.end(), key);
    if (found != chosen_.end()) {
        chosen_.erase(found);
    } else {
        chosen_.push_back(key);
    }
    refresh();
}

QCoro::Task<void> OnboardingViewModel::activateAndNext() {
    QPointer<OnboardingPort> port = port_;
    if (!port || busy()) co_return;
    // The keys are copied at the press, so a tick changed meanwhile does not affect this run.
    auto activating = operation_.run([port, keys = chosen_] { return activate(port, keys); });
    const auto outcome = co_await std::move(activating);
    if (!outcome.shown) co_return;
    // A refused save leaves the flow here, without a message of its own.
    if (outcome.failure) std::rethrow_exception(outcome.failure);
    // The failure has been raised above, so there is a value here. A text in it means the rules
    // were saved but protection did not turn on: the user gets the message and stays on the step.
    if (const auto& activationError = *outcome.value) {
        emit message(fmt("onboardingShieldFailure", {*activationError}));
        co_return;
    }
    auto moving = next();
    co_await moving;
}

QCoro::Task<std::optional<QString>> OnboardingViewModel::activate(QPointer<OnboardingPort> port,
                                                                  std::vector<QString> keys) {
    // The categories are saved one after another before protection is turned on. If one throws,
    // the ones before it stay blocked, the rest are not tried and protection is not activated.
    // With nothing ticked only the activation runs.
    for (const QString& key : keys) {
        auto blocking = port->blockCategory(key);
        co_await blocking;
        // The port may have gone during the await; this ends the run before the next call on it.
        if (!port) co_return std::nullopt;
    }
    auto activating = port->activateProtection();
    const std::optional<QString> activationError = co_await activating;
    co_return activationError;
}

// --- Guardian PIN ---------------------------------------------------------------

void OnboardingViewModel::submitPin(const QString& pin, const QString& currentPin) {
    detached(submitPinAsync(pin, currentPin), "onboarding");
}

QCoro::Task<void> OnboardingViewModel::submitPinAsync(QString pin, QString currentPin) {
    QPointer<OnboardingPort> port = port_;
    if (!port || busy()) co_return;
    // The error of the last attempt goes before the new one starts.
    pinError_.reset();
    // A PIN kept from an earlier pass (or set in the settings) is replaced
    // only with the current one as proof.
    // A PIN this step set whose verifier could not be kept is its own proof.
    const std::optional<QString> current =
        pinAsksCurrent() ? std::optional<QString>(currentPin) : unkeptPin_;
    auto setting = operation_.run([this, port, pin, current] { return keepPin(this, port, pin, current); });
    const auto outcome = co_await std::move(setting);
    if (!outcome.shown) co_return;
    // False means that nothing is left to show this on. After a failure there is no value, and the
    // handling below takes over.
    if (outcome.value && !*outcome.value) co_return;
    // A note is a complete sentence of its own, while a failure text is set into the general
    // failure sentence.
    std::optional<QString> failureText;
    std::optional<QString> note;
    if (outcome.failure) {
        // Whatever went wrong is shown here: a failure passed on would leave
        // the guardian with a button that seems to do nothing.
        try {
            // Thrown again so that the handlers can sort it by type; the more specific
            // EnforcementException has to come before std::exception.
            std::rethrow_exception(outcome.failure);
        } catch (const EnforcementException& error) {
            if (error.code() == QStringLiteral("proof_required") && !current) {
                // The service already keeps a PIN this computer's set does not know of.
                servicePinKnown_ = true;
                note = txt("onboardingPinCurrentNeeded");
            } else if (error.code() == QStringLiteral("proof_invalid") && current) {
                note = txt("onboardingPinWrongCurrent");
            } else {
                // Covers every other code, and also proof_required when a current PIN was sent.
                failureText = enforcementErrorText(error);
            }
        } catch (const std::exception& error) {
            failureText = messageOf(error);
        } catch (...) {
            // Empty but set, so the check below still shows the general failure sentence and does
            // not move on.
            failureText = QString();
        }
    }
    if (note || failureText) {
        pinError_ = note ? *note : fmt("onboardingPinFailure", {*failureText});
        refresh();
        co_return;
    }
    // Reached only when both the service and this computer's set have taken the PIN.
    auto moving = next();
    co_await moving;
}

// False when the screen or the port went away between the two writes.
QCoro::Task<bool> OnboardingViewModel::keepPin(QPointer<OnboardingViewModel> self, QPointer<OnboardingPort> port,
                                               QString pin, std::optional<QString> current) {
    // The service goes first because its answer is the verifier that the second write stores.
    auto setting = port->setParentalPin(pin, current);
    const QString hash = co_await setting;
    if (!port || !self) co_return false;
    // Held between the writes: if storing throws, the PIN stays here, and a further submit that
    // does not ask for the current PIN sends it as proof.
    self->unkeptPin_ = pin;
    auto storing = port->storeParentalPinHash(hash);
    co_await storing;
    // The verifier is kept now, so the PIN itself need not stay in memory.
    if (self) self->unkeptPin_.reset();
    co_return true;
}

// --- Connect -----------------------------------------------------------------------

QString OnboardingViewModel::nameError(const QString& name) const {
    // A name of spaces alone counts as empty, by the same trimming that generateAsync applies.
    return name.trimmed().isEmpty() ? txt("onboardingEmptyName") : QString();
}

void OnboardingViewModel::generate(const QString& name) { detached(generateAsync(name), "onboarding invitation"); }

QCoro::Task<bool> OnboardingViewModel::generateAsync(QString name) {
    QPointer<OnboardingPort> port = port_;
    // One invitation at a time, and only while the connect step is really showing: behind an open
    // deck there would be nowhere to put the answer.
    if (!port || generating() || deckOpen_ || currentStep() != OnboardingStep::connect) co_return false;
    const QString trimmed = name.trimmed();
    if (trimmed.isEmpty()) co_return false;
    // Marks that the step now holds something, which lets followConnectStep clear it when the user
    // leaves. Without it an invitation would outlive its step.
    connectShown_ = true;
    const int opening = connectOpening_;
    connectError_.reset();
    // The step was left (or shown again) meanwhile: the answer is not its.
    auto generating = generation_.run([port, trimmed] { return makeInvite(port, trimmed); }, {},
                                      [this, opening] { return connectOpening_ == opening; });
    const auto outcome = co_await std::move(generating);
    if (!outcome.shown) co_return false;
    // Folds two levels into one: a failure has no outer value, and a port that went away gives an
    // empty inner one. Both end up as no invitation, and the failure then decides the wording.
    const std::optional<FamilyInvite> made = outcome.value.value_or(std::nullopt);
    if (!made) {
        // Worded from the failure's code in the interface's language, as the
        // family screen words its invitations.
        const QString reason =
            outcome.failure ? family::failureTextOf(texts(), outcome.failure) : txt("familyFailureUnknown");
        connectError_ = fmt("onboardingGenerateFailure", {reason});
        refresh();
        co_return false;
    }
    invite_ = made;
    inviteName_ = trimmed;
    // Cleared before watching starts, because a member list delivered at once could already set it
    // to true.
    joined_ = false;
    watchMembers(made->memberId);
    refresh();
    co_return true;
}

QCoro::Task<std::optional<FamilyInvite>> OnboardingViewModel::makeInvite(QPointer<OnboardingPort> port, QString name) {
    // The id is read on each attempt, so a family is created only when that read finds none.
    auto reading = port->familyId();
    const auto family = co_await reading;
    if (!family && port) {
        auto creating = port->createFamily(txt("onboardingMyFamily"));
        co_await creating;
    }
    // Covers a port lost during either await above; the caller then reports an unknown failure.
    if (!port) co_return std::nullopt;
    auto inviting = port->createInvite(name);
    const FamilyInvite made = co_await inviting;
    co_return made;
}

void OnboardingViewModel::watchMembers(QString memberId) {
    // Only the newest invitation is watched; the listener of an earlier one could otherwise mark
    // this one as joined.
    members_.cancel();
    if (!port_) return;
    QPointer<OnboardingViewModel> self(this);
    members_ = port_->members().listen([self, memberId](const QList<FamilyMemberView>& members) {
        // Once joined, later lists change nothing, so a device that disappears again does not
        // bring the waiting line back. Without a member id there is nothing to match.
        if (!self || self->joined_ || memberId.isEmpty()) return;
        for (const auto& member : members) {
            // Being in the list is not enough: the invited member counts as joined once at least
            // one device is attached.
            if (member.id == memberId && !member.devices.isEmpty()) {
                self->joined_ = true;
                self->refresh();
                return;
            }
        }
    });
}

QVariant OnboardingViewModel::inviteExpiresAt() const {
    // An invalid QVariant stands for both no invitation and an invitation without an expiry.
    return invite_ && invite_->expiresAt ? QVariant(*invite_->expiresAt) : QVariant();
}

QString OnboardingViewModel::inviteHeadingSemantics() const { return fmt("onboardingInviteHeading", {inviteName_}); }

// Capitals are for display only; the semantics text keeps the normal case.
QString OnboardingViewModel::inviteHeading() const { return inviteHeadingSemantics().toUpper(); }

QString OnboardingViewModel::waitingLine() const {
    return joined_ ? txt("onboardingConnected") : fmt("onboardingWaiting", {inviteName_});
}

void OnboardingViewModel::copyCode() {
    if (!invite_) return;
    if (auto* clipboard = QGuiApplication::clipboard()) clipboard->setText(invite_->code);
    emit message(txt("onboardingCodeCopied"));
}

// --- Account ----------------------------------------------------------------------

QString OnboardingViewModel::accountUrl() const {
    return showSignIn_ ? QStringLiteral("qrc:/Murvello/features/auth/SignInScreen.qml")
                       : QStringLiteral("qrc:/Murvello/features/auth/SignUpScreen.qml");
}

void OnboardingViewModel::accountSwap() {
    // The refresh makes the view read accountUrl again, which swaps the sign-in and sign-up
    // screens.
    showSignIn_ = !showSignIn_;
    refresh();
}

// The account step is still in the list after signing in, so next moves on from its index to the
// step behind it.
void OnboardingViewModel::accountDone() { detached(next(), "onboarding"); }

}  // namespace murvello
