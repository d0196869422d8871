#pragma once

// The guardian's Alerts tab: the unread count and "Mark as read", one card per
// active child device (a time request to answer, or the offer to release time
// with the recent grants), and the feed of grouped tamper records and activity
// alerts. The per-device backend reads are kept while the screen lives and are
// repeated only by a retry, an answer or a pull to refresh.

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <QCoro/QCoroTask>

#include <map>
#include <memory>
#include <optional>

#include "core/contracts/supervision_values.h"
#include "features/guardian/guardian_holders.h"
#include "features/guardian/guardian_port.h"
#include "ui/value_rows_model.h"

namespace murvello::guardian {

enum class AnswerNote { jaRespondido, falhou };

class GuardianAlertsViewModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(murvello::guardian::GuardianPort* port READ port WRITE setPort NOTIFY portChanged)
    // Each concern has its signal: the unread count (countChanged), the
    // device cards (their model), the feed's state and failure note
    // (feedChanged, with the lines' model), the device cards and whether the
    // devices could be read (cardsChanged) and the preferences (their model).
    Q_PROPERTY(QString subtitle READ subtitle NOTIFY countChanged)
    Q_PROPERTY(bool markReadVisible READ markReadVisible NOTIFY countChanged)
    // The family's devices could not be read: no card can show until a retry.
    Q_PROPERTY(bool devicesFailed READ devicesFailed NOTIFY cardsChanged)
    // {kind (a CardKind), deviceId, requestId, title, ...} per active child device.
    Q_PROPERTY(murvello::ValueRowsModel* deviceCards READ deviceCards CONSTANT)
    Q_PROPERTY(FeedState feedState READ feedState NOTIFY feedChanged)
    // {kind, key, title, subtitle, tone, icon, unread, tappable} per line.
    Q_PROPERTY(murvello::ValueRowsModel* lines READ lines CONSTANT)
    Q_PROPERTY(ActivityFailure activityFailure READ activityFailure NOTIFY feedChanged)
    // {title, body, enabled} per alert preference, in their order.
    Q_PROPERTY(murvello::ValueRowsModel* preferenceRows READ preferenceRows CONSTANT)

public:
    // QML reads a class's enum members unscoped: each enum's members carry its name.
    // FeedPlaceholder: no line yet while a device's activity is read the first time.
    enum class FeedState { FeedLoading, FeedFailure, FeedLines, FeedPlaceholder, FeedEmpty };
    Q_ENUM(FeedState)
    // ActivityNoAccount: every failed activity read failed for want of an account.
    enum class ActivityFailure { ActivityNone, ActivityNoAccount, ActivityRetry };
    Q_ENUM(ActivityFailure)
    // A device card answers a time request or offers to release time.
    enum class CardKind { CardRequest, CardRelease };
    Q_ENUM(CardKind)

    explicit GuardianAlertsViewModel(QObject* parent = nullptr);

    GuardianPort* port() const { return port_; }
    void setPort(GuardianPort* port);

    // None while the tamper feed or the read marks have no value.
    std::optional<int> unreadCount() const { return unread_; }
    QString subtitle() const;
    bool markReadVisible() const;
    ValueRowsModel* deviceCards() const { return cards_; }
    FeedState feedState() const;
    ValueRowsModel* lines() const { return lines_; }
    ActivityFailure activityFailure() const;
    ValueRowsModel* preferenceRows() const { return preferences_; }
    QList<GuardianActivityAlert> activityAlerts() const;
    QList<TamperFeedItem> tamperFeed() const { return feed_; }

    Q_INVOKABLE void markAllRead();
    // A tamper line, by the key its row carries: the list may have been
    // rebuilt since it was drawn.
    Q_INVOKABLE void tapLine(const QString& key);
    // Answers the request the card showed, whatever arrived since.
    Q_INVOKABLE void answer(const QString& deviceId, const QString& requestId, bool approve);
    Q_INVOKABLE void dismiss(const QString& deviceId);
    Q_INVOKABLE void retryRequests(const QString& deviceId);
    Q_INVOKABLE void retryGrants(const QString& deviceId);
    Q_INVOKABLE void retryActivity();
    // The tamper records could not be read: listen to them anew.
    Q_INVOKABLE void retryFeed();
    Q_INVOKABLE void refresh();
    // The grant-time sheet closed: the device's grants are read again.
    Q_INVOKABLE void grantSheetClosed(const QString& deviceId);
    Q_INVOKABLE void setPreference(int index, bool enabled);

    bool devicesFailed() const;
    // The family's devices could not be read: listen to them anew.
    Q_INVOKABLE void retryDevices();

    // The completions of the actions, for tests that await them.
    QCoro::Task<void> markAllReadAsync();
    QCoro::Task<void> tapLineAsync(QString key);
    QCoro::Task<void> answerAsync(QString deviceId, QString requestId, bool approve);

signals:
    void portChanged();
    void countChanged();
    void feedChanged();
    void cardsChanged();
    // The grant-time sheet opens for the device, with a target and minutes
    // when a request asked for them.
    void openGrantSheet(const QString& deviceId, const QVariant& target, int minutes);

private:
    struct DeviceReads {
        std::shared_ptr<AsyncValue<QList<TimeRequest>>> requests;
        std::shared_ptr<AsyncValue<QList<GrantCommandView>>> grants;
        std::shared_ptr<AsyncValue<ActivityFeed>> activity;
    };
    struct Line {
        QDateTime time;
        std::optional<TamperFeedItem> tamper;
        std::optional<GuardianActivityAlert> activity;
    };

    void rebind();
    // What changed, and the concerns that show it.
    void tamperChanged();
    void updateCards();
    void updateFeed();
    void updatePreferences();
    void updateAll();
    QVariantList cardRows() const;
    QVariantList lineRows() const;
    std::optional<int> countUnread() const;
    QVariantList preferenceValues() const;
    DeviceReads& readsOf(const GuardianDevice& device);
    std::optional<ReadMarks> marks() const;
    QList<Line> buildLines() const;
    QVariantMap requestCard(const GuardianDevice& device, const TimeRequest& request, const QDateTime& now) const;
    QVariantMap releaseCard(const GuardianDevice& device, const DeviceReads& reads, const QDateTime& now) const;

    QPointer<GuardianPort> port_;
    std::shared_ptr<TamperRecordsHolder> tamper_;
    std::shared_ptr<ReadMarksHolder> marks_;
    std::map<QString, DeviceReads> reads_;
    // The tamper records grouped into incidents, once per change of the records.
    QList<TamperFeedItem> feed_;
    // Counted with the lines, once per change.
    std::optional<int> unread_;
    ValueRowsModel* cards_;
    ValueRowsModel* lines_;
    ValueRowsModel* preferences_;
    QSet<QString> dismissed_;
    QHash<QString, AnswerNote> notes_;        // by request id
    QHash<QString, bool> inFlight_;           // request id -> approve
};

}  // namespace murvello::guardian
