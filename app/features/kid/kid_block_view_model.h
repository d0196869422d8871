#pragma once

// The page a child sees when something is blocked: why, when it opens, how to
// earn coins, the trade, and asking the guardian for 15 more minutes. The
// coins and the trade come from the kid home port; this port adds the time
// requests, the link and the applied rule set.

#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <QtQml/qqmlregistration.h>

#include <QCoro/QCoroTask>

#include <memory>

#include "core/kid/kid_holders.h"
#include "core/rule_set/rule_set_document.h"
#include "util/derived_value.h"
#include "features/kid/kid_home_port.h"
#include "ui/sheet_view_model.h"

namespace murvello {

class AppliedDocumentHolder;
class KidTimeRequestService;

class KidBlockPort : public QObject {
    Q_OBJECT
    QML_ANONYMOUS

public:
    struct Parts {
        std::shared_ptr<KidTimeRequestService> requests;
        std::shared_ptr<DerivedValue<bool>> paired;
        std::shared_ptr<AppliedDocumentHolder> applied;  // optional
        RulePlatform platform = RulePlatform::windows;
        Clock clock = [] { return QDateTime::currentDateTimeUtc(); };
    };

    explicit KidBlockPort(Parts parts, QObject* parent = nullptr);

    const Parts& parts() const { return parts_; }
    bool paired() const { return parts_.paired && parts_.paired->value(); }

signals:
    void changed();

private:
    Parts parts_;
};

class KidBlockViewModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(murvello::KidBlockPort* port READ port WRITE setPort NOTIFY changed)
    Q_PROPERTY(murvello::KidHomePort* homePort READ homePort WRITE setHomePort NOTIFY changed)
    Q_PROPERTY(QVariantMap query READ query WRITE setQuery NOTIFY changed)
    Q_PROPERTY(QString title READ title NOTIFY changed)
    Q_PROPERTY(QString message READ message NOTIFY changed)
    Q_PROPERTY(IconKind iconKind READ iconKind NOTIFY changed)
    Q_PROPERTY(QString opening READ opening NOTIFY changed)
    Q_PROPERTY(QString coinsText READ coinsText NOTIFY changed)
    Q_PROPERTY(bool showsTrade READ showsTrade NOTIFY changed)
    Q_PROPERTY(bool tradeEnabled READ tradeEnabled NOTIFY changed)
    Q_PROPERTY(QString tradeHint READ tradeHint NOTIFY changed)
    Q_PROPERTY(bool trading READ trading NOTIFY changed)
    Q_PROPERTY(bool asksTime READ asksTime NOTIFY changed)
    Q_PROPERTY(bool requestEnabled READ requestEnabled NOTIFY changed)
    Q_PROPERTY(bool requestPending READ requestPending NOTIFY changed)
    // A grant for the target lasts: the page says until when, and asks nothing.
    Q_PROPERTY(bool granted READ granted NOTIFY changed)
    Q_PROPERTY(bool sending READ sending NOTIFY changed)
    Q_PROPERTY(QString requestLabel READ requestLabel NOTIFY changed)
    Q_PROPERTY(QString requestHint READ requestHint NOTIFY changed)
    Q_PROPERTY(bool requestHintWarning READ requestHintWarning NOTIFY changed)
    Q_PROPERTY(QString requestNotice READ requestNotice NOTIFY changed)
    Q_PROPERTY(bool requestNoticeWarning READ requestNoticeWarning NOTIFY changed)
    Q_PROPERTY(QString goodUntil READ goodUntil NOTIFY changed)
    Q_PROPERTY(QString guardianLocation READ guardianLocation NOTIFY changed)

public:
    // The reason tile's icon.
    enum class IconKind { Quota, Mode, Schedule, Site, App };
    Q_ENUM(IconKind)

    explicit KidBlockViewModel(QObject* parent = nullptr);
    ~KidBlockViewModel() override;

    KidBlockPort* port() const { return port_; }
    void setPort(KidBlockPort* port);
    KidHomePort* homePort() const { return homePort_; }
    void setHomePort(KidHomePort* port);
    QVariantMap query() const { return query_; }
    void setQuery(const QVariantMap& query);

    QString title() const;
    QString message() const;
    IconKind iconKind() const;
    QString opening() const;
    QString coinsText() const;
    bool showsTrade() const;
    bool tradeEnabled() const;
    QString tradeHint() const;
    bool trading() const { return trading_.busy(); }
    bool asksTime() const;
    bool requestEnabled() const;
    bool requestPending() const;
    bool granted() const;
    bool sending() const { return sending_.busy(); }
    QString requestLabel() const;
    QString requestHint() const;
    bool requestHintWarning() const;
    QString requestNotice() const;
    bool requestNoticeWarning() const;
    QString goodUntil() const;
    QString guardianLocation() const;

    // Reads the requests now and every 15 s until the screen goes.
    Q_INVOKABLE void start();
    Q_INVOKABLE void ask();
    Q_INVOKABLE void trade();

    QCoro::Task<void> readAsync();
    QCoro::Task<void> askAsync();
    QCoro::Task<void> tradeAsync();

signals:
    void changed();
    void snack(const QString& text);

private:
    struct Requests;
    struct Page;
    Page page() const;

    // Fires at the end of the grant shown, when there is one.
    void armGrantEnd();

    QPointer<KidBlockPort> port_;
    QPointer<KidHomePort> homePort_;
    QVariantMap query_;
    QTimer poll_;
    QTimer grantEnd_;
    std::unique_ptr<Requests> requests_;
    // Keeps the silent poll from overlapping itself; nothing on screen shows it.
    bool reading_ = false;
    ui::Operation sending_{this, [this] { emit changed(); }};
    ui::Operation trading_{this, [this] { emit changed(); }};
};

}  // namespace murvello
