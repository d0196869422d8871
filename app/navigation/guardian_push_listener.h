#pragma once

// The work a guardian device owes once per entry into the guardian role and
// again on each return to the foreground: the alert preferences saved to the
// backend, the one-time alert e-mail notice, and (where push exists) the age
// gate and the push registration; and the taps on guardian notifications.

#include <QMap>
#include <QObject>
#include <QPointer>
#include <QString>

#include <QCoro/QCoroTask>

#include <functional>
#include <memory>
#include <optional>

#include "core/contracts/alert_contracts.h"
#include "core/contracts/settings_store.h"
#include "core/state/provider.h"
#include "core/store/family_cache_rows.h"
#include "util/derived_value.h"
#include "navigation/guardian_push_route.h"

namespace murvello {

class AppRouter;

// The guardian push condition, recomputed when one of its inputs changes.
using GuardianPushConditionHolder = DerivedValue<GuardianPushCondition>;

// What the listener needs of the window: the root navigator's context and
// what is shown on it.
class GuardianPushUi {
public:
    virtual ~GuardianPushUi() = default;
    // The root navigator's context exists and is mounted.
    virtual bool mounted() const = 0;
    // The language code of that context's locale ("en", "pt", ...).
    virtual QString languageCode() const = 0;
    virtual QCoro::Task<void> afterFrame() = 0;
    // The e-mail notice sheet exists in this build; without it the notice
    // waits (nothing is marked) and the rest of the entry work goes on.
    virtual bool hasEmailNotice() const = 0;
    // Complete when the sheet closes; false when there was no context to show it on.
    virtual QCoro::Task<bool> showEmailNotice() = 0;
    virtual QCoro::Task<bool> openAgeGate() = 0;
    virtual void navigate(const GuardianPushRoute& route) = 0;
};

struct GuardianPushDeps {
    std::shared_ptr<GuardianPushConditionHolder> condition;
    std::function<QMap<AlertPreference, bool>()> preferences;
    std::shared_ptr<AlertSettingsSync> alertSync;  // none: nothing is saved or shown
    std::shared_ptr<PushRegistrar> registrar;  // none: no push here
    bool pushAvailable = false;
    std::function<QString()> timeZone;  // IANA name of the local zone
    std::function<QCoro::Task<std::optional<CachedDevice>>(QString)> deviceById;
    std::shared_ptr<GuardianPushUi> ui;
};

// "en" for English, "pt-BR" for every other language; "pt-BR" without a context.
QString alertLanguageOf(const std::optional<QString>& languageCode);

class GuardianPushListener : public QObject {
    Q_OBJECT

public:
    explicit GuardianPushListener(GuardianPushDeps deps, QObject* parent = nullptr);

    // Subscribes to the condition, delivering its current value at once.
    void start();
    void onPreferencesChanged();
    void onResumed();
    // A tap on a notification, with the payload it carried.
    void openTap(const QString& payload);

    bool entered() const { return entered_; }
    bool preferencesPending() const { return preferencesPending_; }
    const std::optional<QString>& pendingTap() const { return pendingTap_; }

private:
    void onCondition(GuardianPushCondition condition);
    bool stillGuardian() const;
    static QCoro::Task<void> firstEntry(QPointer<GuardianPushListener> self);
    static QCoro::Task<void> savePreferences(QPointer<GuardianPushListener> self);
    static QCoro::Task<void> refreshRegistration(QPointer<GuardianPushListener> self);
    static QCoro::Task<void> handleTap(QPointer<GuardianPushListener> self, QString payload);

    GuardianPushDeps deps_;
    bool entered_ = false;
    bool preferencesPending_ = false;
    std::optional<QString> pendingTap_;
    bool started_ = false;
};

// The listener's window side over the router and its view.
class RouterPushUi : public GuardianPushUi {
public:
    explicit RouterPushUi(AppRouter* router);
    bool mounted() const override;
    QString languageCode() const override;
    QCoro::Task<void> afterFrame() override;
    bool hasEmailNotice() const override;
    QCoro::Task<bool> showEmailNotice() override;
    QCoro::Task<bool> openAgeGate() override;
    void navigate(const GuardianPushRoute& route) override;

private:
    static QCoro::Task<bool> awaitNotice(QPointer<AppRouter> router, int ticket);
    QPointer<AppRouter> router_;
    int nextTicket_ = 1;
};

extern const state::Provider<std::shared_ptr<GuardianPushConditionHolder>> guardianPushConditionProvider;
extern const state::Provider<std::shared_ptr<GuardianPushListener>> guardianPushListenerProvider;

}  // namespace murvello
