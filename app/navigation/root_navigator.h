#pragma once

// The app's root navigation stack as the app-wide layers see it: whether it
// exists yet, and pushing a page over everything and waiting until that page
// closes. The routed view in QML plays the other side: it sets `ready` once it
// holds the stack, opens what is asked and reports each page's close.

#include <QCoro/QCoroTask>
#include <QHash>
#include <QObject>
#include <QString>
#include <QVariantMap>

#include <memory>
#include <optional>

#include "core/rule_set/rule_set_document.h"
#include "util/completer.h"

namespace murvello {

class RootNavigator {
public:
    virtual ~RootNavigator() = default;
    // The stack exists and has a current page.
    virtual bool hasStack() const = 0;
    // The personal shield for the blocked target (and the rule when known);
    // completes when the shield closes.
    virtual QCoro::Task<void> showShield(std::optional<Rule> rule, RuleTarget target) = 0;
    // A location pushed above the current page; completes when it closes.
    virtual QCoro::Task<void> push(QString location) = 0;
    // Replaces the current location.
    virtual void go(QString location) = 0;
};

// The navigator QML drives. Each page asked for carries a number; QML calls
// pageClosed with it when the page goes, or pageFailed when it cannot open.
class QmlRootNavigator : public QObject, public RootNavigator {
    Q_OBJECT
    Q_PROPERTY(bool ready READ hasStack WRITE setReady NOTIFY readyChanged)

public:
    explicit QmlRootNavigator(QObject* parent = nullptr);
    ~QmlRootNavigator() override;

    bool hasStack() const override { return ready_; }
    void setReady(bool ready);
    QCoro::Task<void> showShield(std::optional<Rule> rule, RuleTarget target) override;
    QCoro::Task<void> push(QString location) override;
    void go(QString location) override { emit goRequested(location); }

    Q_INVOKABLE void pageClosed(int page);
    Q_INVOKABLE void pageFailed(int page, const QString& error);
    // Pages opened and not closed yet.
    int openPages() const { return static_cast<int>(pending_.size()); }

    // The shield's arguments as QML reads them: "target" (the target's JSON
    // form as a map), "targetType" ("app", "domain" or "category"), "display"
    // (the app identifier, host name or category), and "ruleId" and "rule"
    // (the rule's JSON form as a map) when known.
    static QVariantMap shieldArguments(const std::optional<Rule>& rule, const RuleTarget& target);

signals:
    void readyChanged();
    void shieldRequested(int page, const QVariantMap& shield);
    void pushRequested(int page, const QString& location);
    void goRequested(const QString& location);

private:
    bool ready_ = false;
    int next_ = 0;
    QHash<int, std::shared_ptr<platform::Completer<void>>> pending_;
};

}  // namespace murvello
