#pragma once

// The Week tab of the guardian's Alerts screen: the selected child device's
// weekly report (four figures trusted by the device's collection state, the
// highlights) and the request to e-mail the report of every device. The
// report is read once per device and again on pull or retry; the e-mail
// request state starts anew each time the pane is built.

#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>

#include <QCoro/QCoroTask>

#include <memory>
#include <optional>

#include "core/contracts/alert_values.h"
#include "core/contracts/supervision_values.h"
#include "features/guardian/guardian_collection.h"
#include "features/guardian/guardian_holders.h"
#include "features/guardian/guardian_port.h"
#include "ui/value_rows_model.h"
#include "features/guardian_week/guardian_week_logic.h"
#include "features/presentation/read_failure.h"

namespace murvello::guardian {

// The alert delivery channels, and whether they could be read at all.
struct GuardianDelivery {
    DeliveryChannels channels;
    bool read = false;
};

class GuardianWeekViewModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(murvello::guardian::GuardianPort* port READ port WRITE setPort NOTIFY changed)
    // Three concerns, each with its signal: the device shown (changed), the
    // report's read (reportChanged) and the e-mail delivery with its request
    // (deliveryChanged). A change of device or language is all three.
    Q_PROPERTY(State state READ state NOTIFY changed)
    Q_PROPERTY(bool signInCard READ signInCard NOTIFY changed)
    Q_PROPERTY(bool contentLoading READ contentLoading NOTIFY changed)
    Q_PROPERTY(QString kicker READ kicker NOTIFY reportChanged)
    // {value, label, caption, captionTone, trend} per figure.
    Q_PROPERTY(murvello::ValueRowsModel* cards READ cards CONSTANT)
    Q_PROPERTY(Section section READ section NOTIFY reportChanged)
    Q_PROPERTY(murvello::ReadFailure::Kind failure READ failure NOTIFY reportChanged)
    Q_PROPERTY(QString collectionTitle READ collectionTitle NOTIFY changed)
    Q_PROPERTY(QString collectionBody READ collectionBody NOTIFY changed)
    Q_PROPERTY(QString collectionTone READ collectionTone NOTIFY changed)
    Q_PROPERTY(QString noDataBody READ noDataBody NOTIFY changed)
    // {title, detail, tone}
    Q_PROPERTY(murvello::ValueRowsModel* highlights READ highlights CONSTANT)
    Q_PROPERTY(bool sendEnabled READ sendEnabled NOTIFY deliveryChanged)
    Q_PROPERTY(bool sending READ sending NOTIFY deliveryChanged)
    Q_PROPERTY(QString requestState READ requestStateName NOTIFY deliveryChanged)
    Q_PROPERTY(QString note READ note NOTIFY deliveryChanged)
    Q_PROPERTY(QString noteTone READ noteTone NOTIFY deliveryChanged)
    Q_PROPERTY(QString historyNote READ historyNote NOTIFY changed)

public:
    // QML reads a class's enum members unscoped: these differ from State's.
    enum class Section { SectionLoading, SectionFailure, SectionCollection, SectionNoData, SectionHighlights };
    Q_ENUM(Section)

    enum class State { Loading, Failed, Empty, Device };
    Q_ENUM(State)

    explicit GuardianWeekViewModel(QObject* parent = nullptr);

    GuardianPort* port() const { return port_; }
    void setPort(GuardianPort* port);

    State state() const;
    bool signInCard() const;
    bool contentLoading() const;
    QString kicker() const;
    ValueRowsModel* cards() const { return cards_; }
    Section section() const;
    ReadFailure::Kind failure() const;
    QString collectionTitle() const;
    QString collectionBody() const;
    QString collectionTone() const;
    QString noDataBody() const;
    ValueRowsModel* highlights() const { return highlights_; }
    bool emailReady() const;
    bool sendEnabled() const { return emailReady() && request_ != ReportRequest::enviando; }
    bool sending() const { return request_ == ReportRequest::enviando; }
    ReportRequest requestState() const { return request_; }
    QString requestStateName() const { return toString(request_); }
    QString note() const;
    QString noteTone() const;
    QString historyNote() const;
    GuardianCollectionState collectionState() const;

    // Pull to refresh and "Try again": the report is read again.
    Q_INVOKABLE void refresh();
    // The family's devices could not be read: listen to them anew.
    Q_INVOKABLE void retryDevices();
    Q_INVOKABLE void send();
    QCoro::Task<void> sendAsync();

signals:
    void changed();
    void reportChanged();
    void deliveryChanged();

private:
    void rebind();
    void changedAll();
    QVariantList cardValues() const;
    QVariantList highlightValues() const;
    std::optional<GuardianDevice> device() const;
    // The report the figures use: none while it has none or its read failed.
    std::optional<WeekReport> report() const;
    std::optional<ReportNote> currentNote() const;

    QPointer<GuardianPort> port_;
    QString boundDevice_;
    std::shared_ptr<AsyncValue<WeekReport>> report_;
    std::shared_ptr<AsyncValue<GuardianDelivery>> delivery_;
    GuardianAssignmentWatch collection_;
    ReportRequest request_ = ReportRequest::parado;
    ValueRowsModel* cards_;
    ValueRowsModel* highlights_;
};

}  // namespace murvello::guardian
