/*
 * Feeds the family screen and the create-family page from a GuardianPort. bind takes the port's
 * holders and forwards their change signals to changed, which rebuilds both card lists in
 * updateLists; the other getters compute from the holders on each call. User actions leave as
 * signals for the screen to carry out, such as openInvite or pushRequested. CreateFamilyViewModel
 * sends the new name through operation_ and reports success with created.
 */
#include "features/family/family_view_model.h"

#include "core/holders/app_holders.h"
#include "core/contracts/family_repository.h"
#include "core/repositories/rule_set_controller.h"
#include "features/family/family_logic.h"
#include "l10n/l10n.h"
#include "navigation/route_table.h"
#include "util/detached.h"

namespace murvello::family {

bool signedInOf(const guardian::GuardianPort& port) {
    try {
        const auto holder = port.signIn();
        // A port without a holder, or one that throws std::logic_error, counts as signed in; only
        // a holder that says otherwise gives false.
        return !holder || holder->signedIn();
    } catch (const std::logic_error&) {
        return true;
    }
}

// --- family screen ----------------------------------------------------------------------

FamilyViewModel::FamilyViewModel(QObject* parent)
    : QObject(parent),
      deviceCards_(new ValueRowsModel(
          {QStringLiteral("key"), QStringLiteral("deviceId"), QStringLiteral("attention"), QStringLiteral("letter"),
           QStringLiteral("platformGlyph"), QStringLiteral("title"), QStringLiteral("signal"), QStringLiteral("pill"),
           QStringLiteral("pillTone"), QStringLiteral("pillIcon"), QStringLiteral("pillDot"), QStringLiteral("chips"),
           QStringLiteral("reasons")},
          QStringLiteral("key"), this)),
      pendingCards_(new ValueRowsModel({QStringLiteral("key"), QStringLiteral("name"), QStringLiteral("pill")},
                                               QStringLiteral("key"), this)) {
    connect(l10n::L10n::instance(), &l10n::L10n::languageChanged, this, &FamilyViewModel::changed);
    // Connected here, before outside code can connect to changed, so the lists are already rebuilt
    // when later direct listeners run.
    connect(this, &FamilyViewModel::changed, this, &FamilyViewModel::updateLists);
}

FamilyViewModel::~FamilyViewModel() {
    // Done before the members go: QObject drops connections only in its own destructor, after the
    // holders are released, and a signal in between would reach a half-destroyed object.
    for (const auto& c : std::as_const(connections_)) disconnect(c);
}

void FamilyViewModel::setPort(guardian::GuardianPort* port) {
    if (port_ == port) return;
    port_ = port;
    bind();
    emit changed();
}

void FamilyViewModel::bind() {
    // The old holders are disconnected before they are released, so none can still trigger changed
    // after a port switch. A null port leaves all four empty, which state reports as Loading.
    for (const auto& c : std::as_const(connections_)) disconnect(c);
    connections_.clear();
    familyId_.reset();
    members_.reset();
    ownRuleSet_.reset();
    signedIn_.reset();
    if (!port_) return;
    familyId_ = port_->familyId();
    members_ = port_->familyMembers();
    connections_ << connect(familyId_.get(), &guardian::HolderSignals::changed, this, &FamilyViewModel::changed);
    connections_ << connect(members_.get(), &guardian::HolderSignals::changed, this, &FamilyViewModel::changed);
    // Without this device's own set (stand-ins) the pill says "no PIN".
    try {
        ownRuleSet_ = port_->ruleSet(RuleSetTarget::personal());
        connections_ << connect(ownRuleSet_.get(), &RuleSetController::stateChanged, this, &FamilyViewModel::changed);
    } catch (const std::logic_error&) {
        ownRuleSet_.reset();
    }
    try {
        signedIn_ = port_->signIn();
        if (signedIn_)
            connections_ << connect(signedIn_.get(), &SignedInHolder::changed, this, &FamilyViewModel::changed);
    } catch (const std::logic_error&) {
        signedIn_.reset();
    }
}

FamilyViewModel::State FamilyViewModel::state() const {
    // The value has two levels: no outer value means the answer is not known yet, while an outer
    // value that is empty inside means there is no family.
    if (!familyId_ || !familyId_->value()) return State::Loading;
    return familyId_->value()->has_value() ? State::Members : State::NoFamily;
}

// An error wins over a running load, so membersLoading and membersFailed are never both true.
bool FamilyViewModel::membersLoading() const { return !members_ || (members_->loading() && !membersFailed()); }

bool FamilyViewModel::membersFailed() const { return members_ && members_->error(); }

void FamilyViewModel::retryMembers() {
    if (members_) members_->reload();
}

bool FamilyViewModel::signedIn() const { return signedIn_ ? signedIn_->signedIn() : true; }

bool FamilyViewModel::pinOn() const {
    return ownRuleSet_ && ownRuleSet_->document() && ownRuleSet_->document()->parentalPin.has_value();
}

QString FamilyViewModel::pinLabel() const { return texts().text(pinOn() ? "familyPinOn" : "familyNoPin"); }

bool FamilyViewModel::showEmpty() const {
    return members_ && !membersFailed() && members_->value() && members_->value()->isEmpty();
}

void FamilyViewModel::updateLists() {
    // A failure is not looked at: as long as the holder still has a value, its cards stay. Without
    // a value both lists are emptied.
    const bool known = members_ && members_->value();
    // Relative times are worked out against now() at this call and stay as they are until changed
    // is emitted again.
    deviceCards_->replace(known && port_ ? deviceCardsOf(texts(), *members_->value(), port_->now()) : QVariantList{});
    pendingCards_->replace(known ? pendingCardsOf(texts(), *members_->value()) : QVariantList{});
}

QString FamilyViewModel::primaryLabel() const {
    const State s = state();
    if (s == State::NoFamily) return texts().text("familyCreateMine");
    if (s == State::Members) return texts().text("familyInviteDependent");
    return {};
}

// False means the sign-in page was requested and the caller must stop; the interrupted action is
// not resumed from here.
bool FamilyViewModel::requireAccount() {
    if (signedIn()) return true;
    emit pushRequested(QStringLiteral("/auth/sign-in"));
    return false;
}

void FamilyViewModel::primary() {
    // While the state is Loading neither branch runs, in step with the empty label from
    // primaryLabel.
    if (state() == State::NoFamily) createFamily();
    else if (state() == State::Members) emit openInvite();
}

void FamilyViewModel::createFamily() {
    if (!requireAccount()) return;
    emit openCreateFamily();
}

void FamilyViewModel::openDevice(const QString& deviceId) { emit pushRequested(AppRoutes::device(deviceId)); }

// --- create-family page ---------------------------------------------------------------

void CreateFamilyViewModel::setPort(guardian::GuardianPort* port) {
    if (port_ == port) return;
    port_ = port;
    emit changed();
}

QString CreateFamilyViewModel::defaultName() const { return texts().text("familyDefaultName"); }

QString CreateFamilyViewModel::validateName(const QString& name) const {
    return name.trimmed().isEmpty() ? texts().text("familyNameRequired") : QString();
}

void CreateFamilyViewModel::create(const QString& name) {
    detached(createAsync(name), "create family");
}

// name is taken by value because the coroutine can outlive the reference that create was given.
QCoro::Task<void> CreateFamilyViewModel::createAsync(QString name) {
    // A second press while a creation is running ends here, so a double click starts one creation,
    // not two.
    if (operation_.busy() || !port_) co_return;
    auto creating = operation_.run([this, name] { return port_->family()->createFamily(name.trimmed()); },
                                   [](std::exception_ptr failure) {
                                       return texts().format("familyCreateFailed", {family::failureTextOf(texts(), failure)});
                                   });
    const auto outcome = co_await std::move(creating);
    if (outcome.succeeded()) emit created();
}

}  // namespace murvello::family
