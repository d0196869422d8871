#pragma once

// The shield: what is blocked and by which rule, the breathing wait of the
// applied delay friction, and, in the personal economy, the offer to trade
// Breath for a temporary unblock. "Back to focus" closes it at any moment.

#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

#include <chrono>
#include <optional>

#include "core/rule_set/rule_set_document.h"
#include "features/protection/protection_port.h"

namespace murvello {

// A target from its JSON form as QML holds it (a map); none when unreadable.
std::optional<RuleTarget> ruleTargetFromVariant(const QVariant& value);
QVariantMap ruleTargetToVariant(const RuleTarget& target);

class ShieldViewModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(murvello::ProtectionPort* port READ port WRITE setPort NOTIFY changed)
    // The shield's arguments: "target" (a target's JSON map) and, when known,
    // "rule" (the rule's JSON map).
    Q_PROPERTY(QVariantMap shield READ shield WRITE setShield NOTIFY changed)
    Q_PROPERTY(QString badge READ badge NOTIFY changed)
    Q_PROPERTY(QString label READ label NOTIFY changed)
    Q_PROPERTY(QString initials READ initials NOTIFY changed)
    Q_PROPERTY(QString headline READ headline NOTIFY changed)
    Q_PROPERTY(QString ruleLine READ ruleLine NOTIFY changed)
    Q_PROPERTY(QString ruleLineNarrow READ ruleLineNarrow NOTIFY changed)
    Q_PROPERTY(bool hasRing READ hasRing NOTIFY changed)
    Q_PROPERTY(bool breathing READ breathing NOTIFY changed)
    Q_PROPERTY(int remainingSeconds READ remainingSeconds NOTIFY changed)
    Q_PROPERTY(QString ringText READ ringText NOTIFY changed)
    Q_PROPERTY(double ringProgress READ ringProgress NOTIFY changed)
    Q_PROPERTY(QString ringSpoken READ ringSpoken NOTIFY changed)
    Q_PROPERTY(QString ringWord READ ringWord NOTIFY changed)
    Q_PROPERTY(QString ringNote READ ringNote NOTIFY changed)
    Q_PROPERTY(bool spendOffered READ spendOffered NOTIFY changed)
    Q_PROPERTY(QString spendLabel READ spendLabel NOTIFY changed)
    Q_PROPERTY(bool spendEnabled READ spendEnabled NOTIFY changed)
    Q_PROPERTY(QString quietNote READ quietNote NOTIFY changed)
    Q_PROPERTY(QString backLabel READ backLabel NOTIFY changed)
    Q_PROPERTY(QString footer READ footer NOTIFY changed)

public:
    explicit ShieldViewModel(QObject* parent = nullptr);

    ProtectionPort* port() const { return port_; }
    void setPort(ProtectionPort* port);
    QVariantMap shield() const { return shield_; }
    void setShield(const QVariantMap& shield);

    const std::optional<RuleTarget>& target() const { return target_; }
    const std::optional<Rule>& rule() const { return rule_; }
    QString badge() const;
    QString label() const;
    QString initials() const;
    QString headline() const;
    QString ruleLine() const;
    QString ruleLineNarrow() const;
    bool hasRing() const { return total_ > 0; }
    bool breathing() const { return frictionRead_ && remaining_ > 0; }
    int remainingSeconds() const { return remaining_; }
    QString ringText() const;
    double ringProgress() const;
    QString ringSpoken() const;
    QString ringWord() const;
    QString ringNote() const;
    int balance() const;
    bool personal() const;
    // A guardian holds this device: a paired kid's economy, or a parental set
    // applied. A personal device with no set applied (a pause) is not.
    bool supervised() const;
    bool spendOffered() const { return personal() && balance() >= 5; }
    QString spendLabel() const;
    bool spendEnabled() const { return spendOffered() && !breathing(); }
    QString quietNote() const;
    QString backLabel() const;
    QString footer() const;

    // After the first frame: the applied friction, read once, starts the wait.
    Q_INVOKABLE void start();
    // One second of the wait; the ticker calls it.
    Q_INVOKABLE void tick();
    // How often the ticker calls it: a second. A test that ticks by hand
    // stretches it, so the real clock adds no tick of its own.
    void setTickInterval(std::chrono::milliseconds interval) { ticker_.setInterval(interval); }
    // A back request (system back or Escape) may close the page.
    Q_INVOKABLE bool mayGoBack() const { return !breathing(); }
    Q_INVOKABLE void back();
    Q_INVOKABLE void spend();
    // The spend sheet closed: minutes granted, or 0 for none.
    Q_INVOKABLE void spendSheetClosed(int minutes);

signals:
    void changed();
    void message(const QString& text);
    void openSpendSheet(const QVariantMap& target, const QString& label);
    // The page closes with this result.
    void closeRequested(bool result);
    // The rules the hit came from were dropped (a pause) while the page was
    // up: it closes without a result.
    void dismissRequested();

private:
    QString schedulePart() const;
    void watchApplied();

    QPointer<ProtectionPort> port_;
    QVariantMap shield_;
    std::optional<RuleTarget> target_;
    std::optional<Rule> rule_;
    int total_ = 0;
    int remaining_ = 0;
    bool frictionRead_ = false;
    bool hadApplied_ = false;
    bool dismissed_ = false;
    QTimer ticker_;
};

}  // namespace murvello
