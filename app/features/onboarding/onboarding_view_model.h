#pragma once

// The onboarding screen: the role chosen on the Mode step, the curiosity
// deck, the steps of the role with their header and footer, and the actions
// of the Permissions, Starting shield, Guardian PIN and Connect steps. Every
// text, enabled flag and outcome comes from here; QML lays it out.

#include <QDateTime>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

#include <QCoro/QCoroTask>

#include <optional>
#include <vector>

#include "features/onboarding/onboarding_flow.h"
#include "features/onboarding/onboarding_port.h"
#include "features/presentation/protection_cards.h"
#include "ui/sheet_view_model.h"
#include "ui/value_rows_model.h"

namespace murvello {

class OnboardingViewModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(murvello::OnboardingPort* port READ port WRITE setPort NOTIFY changed)
    Q_PROPERTY(QString role READ roleName NOTIFY changed)
    Q_PROPERTY(QString roleLabel READ roleLabel NOTIFY changed)
    Q_PROPERTY(Step step READ step NOTIFY changed)
    Q_PROPERTY(int stepIndex READ currentIndex NOTIFY changed)
    Q_PROPERTY(int stepCount READ stepCount NOTIFY changed)
    Q_PROPERTY(bool busy READ busy NOTIFY changed)
    // Header
    Q_PROPERTY(bool headerVisible READ headerVisible NOTIFY changed)
    Q_PROPERTY(QString progressLabel READ progressLabel NOTIFY changed)
    Q_PROPERTY(double progress READ progress NOTIFY changed)
    Q_PROPERTY(QString headerSemantics READ headerSemantics NOTIFY changed)
    // Footer
    Q_PROPERTY(QString footerLabel READ footerLabel NOTIFY changed)
    Q_PROPERTY(bool footerEnabled READ footerEnabled NOTIFY changed)
    Q_PROPERTY(QString footerNote READ footerNote NOTIFY changed)
    Q_PROPERTY(QString footerTextAction READ footerTextAction NOTIFY changed)
    Q_PROPERTY(bool footerCheck READ footerCheck NOTIFY changed)
    // Mode step: role, title, subtitle, detail, stepsLine, selected, semantics.
    Q_PROPERTY(murvello::ValueRowsModel* roleCards READ roleCards CONSTANT)
    // Deck
    Q_PROPERTY(bool deckOpen READ deckOpen NOTIFY changed)
    Q_PROPERTY(int slideCount READ slideCount NOTIFY changed)
    Q_PROPERTY(int slideIndex READ slideIndex NOTIFY changed)
    Q_PROPERTY(QVariantMap slide READ slide NOTIFY changed)
    Q_PROPERTY(QString deckButtonLabel READ deckButtonLabel NOTIFY changed)
    Q_PROPERTY(QString deckProgressSemantics READ deckProgressSemantics NOTIFY changed)
    // Permissions step: each row permission, name, purpose, granted, tappable,
    // buttonLabel, semantics, stateLabel.
    Q_PROPERTY(murvello::ValueRowsModel* essentialRows READ essentialRows CONSTANT)
    Q_PROPERTY(murvello::ValueRowsModel* recommendedRows READ recommendedRows CONSTANT)
    Q_PROPERTY(QString grantedText READ grantedText NOTIFY changed)
    Q_PROPERTY(QString essentialCountText READ essentialCountText NOTIFY changed)
    Q_PROPERTY(double grantedProgress READ grantedProgress NOTIFY changed)
    Q_PROPERTY(QString grantedSemantics READ grantedSemantics NOTIFY changed)
    Q_PROPERTY(QString limitationNote READ limitationNote NOTIFY changed)
    Q_PROPERTY(murvello::presentation::LimitationLinesModel* limitations READ limitations CONSTANT)
    // Starting shield: key, name, count, icon, ticked, semantics.
    Q_PROPERTY(murvello::ValueRowsModel* categoryCards READ categoryCards CONSTANT)
    // Guardian PIN
    Q_PROPERTY(QString pinError READ pinError NOTIFY changed)
    // The account's profile could not be read: the PIN step says so, with a retry.
    Q_PROPERTY(bool accountFailed READ accountFailed NOTIFY changed)
    Q_PROPERTY(bool pinAsksCurrent READ pinAsksCurrent NOTIFY changed)
    // Connect
    Q_PROPERTY(bool hasInvite READ hasInvite NOTIFY changed)
    Q_PROPERTY(QString inviteCode READ inviteCode NOTIFY changed)
    Q_PROPERTY(QVariant inviteExpiresAt READ inviteExpiresAt NOTIFY changed)
    Q_PROPERTY(QString inviteHeading READ inviteHeading NOTIFY changed)
    Q_PROPERTY(QString inviteHeadingSemantics READ inviteHeadingSemantics NOTIFY changed)
    Q_PROPERTY(QString waitingLine READ waitingLine NOTIFY changed)
    Q_PROPERTY(bool joined READ joined NOTIFY changed)
    Q_PROPERTY(QString connectError READ connectError NOTIFY changed)
    Q_PROPERTY(bool connectBusy READ connectBusy NOTIFY changed)
    // Account
    Q_PROPERTY(bool showSignIn READ showSignIn NOTIFY changed)
    Q_PROPERTY(QString accountUrl READ accountUrl NOTIFY changed)

public:
    // The steps as QML compares them: one member for each OnboardingStep.
    enum class Step { Mode, Permissions, Shield, Account, Pin, Connect };
    Q_ENUM(Step)

    explicit OnboardingViewModel(QObject* parent = nullptr);
    ~OnboardingViewModel() override;

    OnboardingPort* port() const { return port_; }
    void setPort(OnboardingPort* port);

    DeviceRole role() const { return role_; }
    QString roleName() const { return toName(role_); }
    QString roleLabel() const;
    std::vector<OnboardingStep> steps() const;
    int currentIndex() const { return clampStep(steps(), stepIndex_); }
    OnboardingStep currentStep() const;
    Step step() const;
    int stepCount() const { return static_cast<int>(steps().size()); }
    bool busy() const { return operation_.busy(); }

    bool headerVisible() const { return !deckOpen_ && currentIndex() > 0 && currentStep() != OnboardingStep::account; }
    QString progressLabel() const;
    double progress() const;
    QString headerSemantics() const;

    QString footerLabel() const;
    bool footerEnabled() const;
    QString footerNote() const;
    QString footerTextAction() const;
    bool footerCheck() const { return currentStep() == OnboardingStep::connect && invite_.has_value(); }
    int missingCount() const;

    ValueRowsModel* roleCards() const { return roleCards_; }

    bool deckOpen() const { return deckOpen_; }
    int slideCount() const;
    int slideIndex() const;
    QVariantMap slide() const;
    QString deckButtonLabel() const;
    QString deckProgressSemantics() const;

    std::vector<EnforcementPermission> visiblePermissions() const;
    ValueRowsModel* essentialRows() const { return essentialRows_; }
    ValueRowsModel* recommendedRows() const { return recommendedRows_; }
    int grantedCount() const;
    QString grantedText() const;
    QString essentialCountText() const;
    double grantedProgress() const;
    QString grantedSemantics() const;
    QString limitationNote() const;
    presentation::LimitationLinesModel* limitations() const { return limitations_; }

    ValueRowsModel* categoryCards() const { return categoryCards_; }
    const std::vector<QString>& chosenCategories() const { return chosen_; }

    QString pinError() const { return pinError_.value_or(QString()); }
    bool accountFailed() const { return port_ && port_->accountFailed(); }
    Q_INVOKABLE void retryAccount() {
        if (port_) port_->retryAccount();
    }
    // A PIN is already kept (this computer's set has its verifier, or the
    // service asked for proof): the form asks for it before replacing it.
    bool pinAsksCurrent() const { return servicePinKnown_ || (port_ && port_->parentalPinSet()); }

    bool hasInvite() const { return invite_.has_value(); }
    QString inviteCode() const { return invite_ ? invite_->code : QString(); }
    QVariant inviteExpiresAt() const;
    QString inviteHeading() const;
    QString inviteHeadingSemantics() const;
    QString waitingLine() const;
    bool joined() const { return joined_; }
    QString connectError() const { return connectError_.value_or(QString()); }
    // A code is being made: the Connect step's own busy, not the flow's.
    bool connectBusy() const { return generating(); }
    bool generating() const { return generation_.busy(); }

    bool showSignIn() const { return showSignIn_; }
    QString accountUrl() const;

    // Mode step: a card was tapped.
    Q_INVOKABLE void selectRole(const QString& role);
    // The footer's button of the Mode, Permissions and Starting shield steps,
    // and "Finish" of the Connect step.
    Q_INVOKABLE void primary();
    Q_INVOKABLE void back();
    Q_INVOKABLE void deckBack();
    Q_INVOKABLE void deckNext();
    Q_INVOKABLE void deckSkip();
    Q_INVOKABLE void grant(const QString& permission);
    Q_INVOKABLE void toggleCategory(const QString& key);
    // The PIN form has validated; the new PIN and the current one ("" when not asked).
    Q_INVOKABLE void submitPin(const QString& pin, const QString& currentPin = QString());
    // The name field's validation: its message, or "".
    Q_INVOKABLE QString nameError(const QString& name) const;
    Q_INVOKABLE void generate(const QString& name);
    Q_INVOKABLE void later();
    Q_INVOKABLE void copyCode();
    // The embedded account screens' controls.
    Q_INVOKABLE void accountBack() { back(); }
    Q_INVOKABLE void accountSwap();
    Q_INVOKABLE void accountDone();

    // The same actions for tests that await them.
    QCoro::Task<void> next();
    QCoro::Task<void> completeFlow();
    QCoro::Task<void> activateAndNext();
    QCoro::Task<void> submitPinAsync(QString pin, QString currentPin = QString());
    QCoro::Task<bool> generateAsync(QString name);
    QCoro::Task<void> grantAsync(EnforcementPermission permission);

signals:
    void changed();
    // A plain snack bar.
    void message(const QString& text);
    // The completion ended: the route leaves the flow.
    void done();

private:
    static QCoro::Task<std::optional<QString>> activate(QPointer<OnboardingPort> port, std::vector<QString> keys);
    static QCoro::Task<std::optional<FamilyInvite>> makeInvite(QPointer<OnboardingPort> port, QString name);
    static QCoro::Task<bool> keepPin(QPointer<OnboardingViewModel> self, QPointer<OnboardingPort> port, QString pin,
                                     std::optional<QString> current);
    void refresh();
    // Brings every list to what the state now shows, row by row.
    void syncRows();
    QVariantList roleCardRows() const;
    QVariantList categoryCardRows() const;
    QStringList limitationTexts() const;
    // The Connect step's state lives while the step is shown: leaving it
    // (back, or the step list changing under it) drops the invitation, its
    // watch and any generation still running.
    void followConnectStep();
    void endConnectStep();
    void closeDeck(bool continuing);
    void watchMembers(QString memberId);
    bool serviceListed() const;

    QPointer<OnboardingPort> port_;
    QMetaObject::Connection portConnection_;
    ValueRowsModel* roleCards_;
    ValueRowsModel* essentialRows_;
    ValueRowsModel* recommendedRows_;
    presentation::LimitationLinesModel* limitations_;
    ValueRowsModel* categoryCards_;
    DeviceRole role_ = DeviceRole::own;
    mutable std::optional<bool> hadAccount_;
    int stepIndex_ = 0;
    bool showSignIn_ = false;
    bool deckOpen_ = false;
    int slideIndex_ = 0;
    ui::Operation operation_{this, [this] { refresh(); }};
    std::optional<QString> pinError_;
    bool servicePinKnown_ = false;
    // Set in the service, its verifier not kept yet: the next try's proof.
    std::optional<QString> unkeptPin_;
    std::vector<QString> chosen_;
    // Connect step.
    std::optional<FamilyInvite> invite_;
    QString inviteName_;
    bool joined_ = false;
    std::optional<QString> connectError_;
    // The invitation of the connect step, whose answer lands only on the step that asked.
    ui::Operation generation_{this, [this] { refresh(); }};
    Subscription members_;
    // The Connect step holds state (a generation ran on it).
    bool connectShown_ = false;
    // Counts the Connect step's openings; an answer for an earlier one is dropped.
    int connectOpening_ = 0;
};

}  // namespace murvello
