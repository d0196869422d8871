#pragma once

// The guardian's corner on the child's computer: a PIN gate, then unblocking
// the blocked application for a while, changing the school grade and pausing
// protection for an hour. The unlock stays for as long as the screen does.

#include <QObject>
#include <QPointer>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <QCoro/QCoroTask>

#include <functional>
#include <memory>
#include <optional>

#include "core/kid/kid_holders.h"
#include "core/contracts/enforcement_adapter.h"
#include "ui/sheet_view_model.h"

namespace murvello {

class KidGuardianPort : public QObject {
    Q_OBJECT
    QML_ANONYMOUS

public:
    struct Parts {
        std::shared_ptr<EnforcementAdapter> adapter;
        std::shared_ptr<KidLinkController> link;
        std::shared_ptr<KidProfileStore> store;
        bool windows = true;
        // Starts the token sync's one-hour pause mark; none leaves it alone.
        std::function<QCoro::Task<void>()> startPauseMark;
    };

    explicit KidGuardianPort(Parts parts, QObject* parent = nullptr);

    EnforcementAdapter& adapter() const { return *parts_.adapter; }
    std::shared_ptr<EnforcementAdapter> adapterPtr() const { return parts_.adapter; }
    std::shared_ptr<KidProfileStore> store() const { return parts_.store; }
    std::optional<int> grade() const;
    bool windows() const { return parts_.windows; }
    const std::function<QCoro::Task<void>()>& startPauseMark() const { return parts_.startPauseMark; }

signals:
    void changed();

private:
    Parts parts_;
};

// The text of an enforcement failure of the PIN check or of an unblock.
QString kidGuardianErrorText(const QString& code, const QString& message);

class KidGuardianViewModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(murvello::KidGuardianPort* port READ port WRITE setPort NOTIFY changed)
    Q_PROPERTY(QString app READ app WRITE setApp NOTIFY changed)
    Q_PROPERTY(QString label READ label WRITE setLabel NOTIFY changed)
    Q_PROPERTY(QString site READ site WRITE setSite NOTIFY changed)
    // Without an app to unblock: what the area does for the block it came from.
    Q_PROPERTY(QString noAppText READ noAppText NOTIFY changed)
    Q_PROPERTY(QString pin READ pin WRITE setPin NOTIFY changed)
    Q_PROPERTY(bool unlocked READ unlocked NOTIFY changed)
    Q_PROPERTY(bool busy READ busy NOTIFY changed)
    Q_PROPERTY(QString error READ error NOTIFY changed)
    Q_PROPERTY(QString unblockText READ unblockText NOTIFY changed)
    Q_PROPERTY(QString todayGrade READ todayGrade NOTIFY changed)
    Q_PROPERTY(int shownGrade READ shownGrade NOTIFY changed)
    Q_PROPERTY(bool canSaveGrade READ canSaveGrade NOTIFY changed)
    Q_PROPERTY(QString versionText READ versionText NOTIFY changed)

public:
    explicit KidGuardianViewModel(QObject* parent = nullptr);

    KidGuardianPort* port() const { return port_; }
    void setPort(KidGuardianPort* port);
    QString app() const { return app_; }
    void setApp(const QString& app);
    QString label() const { return label_; }
    void setLabel(const QString& label);
    QString site() const { return site_; }
    void setSite(const QString& site);
    QString noAppText() const;
    QString pin() const { return pin_; }
    void setPin(const QString& pin);
    bool unlocked() const { return unlocked_; }
    bool busy() const { return operation_.busy(); }
    QString error() const { return error_; }
    QString unblockText() const;
    QString todayGrade() const;
    int shownGrade() const;
    bool canSaveGrade() const;
    QString versionText() const;

    Q_INVOKABLE void enter();
    Q_INVOKABLE void unblock(int minutes);
    Q_INVOKABLE void selectGrade(int grade);
    Q_INVOKABLE void saveGrade();
    // Asks for the unlock sheet; its answer comes back to unlockSheetClosed.
    Q_INVOKABLE void pause();
    Q_INVOKABLE void unlockSheetClosed(bool paused);

    QCoro::Task<void> enterAsync();
    QCoro::Task<void> unblockAsync(int minutes);
    QCoro::Task<void> saveGradeAsync();
    QCoro::Task<void> pausedAsync();

signals:
    void changed();
    void message(const QString& text);
    void openUnlockSheet();

private:
    QPointer<KidGuardianPort> port_;
    QString app_;
    QString label_;
    QString site_;
    QString pin_;
    bool unlocked_ = false;
    ui::Operation operation_{this, [this] { emit changed(); }};
    QString error_;
    std::optional<int> selected_;
};

}  // namespace murvello
