/*
 * Follows the selected device and turns its weekly report and the delivery channels into what the
 * Week tab shows. A change of port, selection or sign-in runs rebind(), which drops or creates the
 * two asynchronous values; their signals then refresh the screen. The getters work out their
 * answers from those values on demand, while the two row models are refilled on reportChanged.
 * sendAsync() moves request_ through the e-mail request, and the notes and emailReady() take it
 * into account.
 */
#include "features/guardian_week/guardian_week_view_model.h"

#include <QVariantMap>

#include "core/contracts/alert_contracts.h"
#include "core/contracts/supervision_repository.h"
#include "core/state/errors.h"
#include "util/detached.h"
#include "features/guardian/guardian_home_view_model.h"
#include "l10n/l10n.h"

namespace murvello::guardian {

namespace {

// Takes the service by value so that the coroutine's own copy of the pointer keeps it alive across
// the await.
QCoro::Task<GuardianDelivery> readDelivery(std::shared_ptr<DeliveryStatus> status) {
    // Without the service the channels are not read: e-mail is not ready.
    if (!status) co_return GuardianDelivery{};
    auto reading = status->read();
    const DeliveryChannels channels = co_await std::move(reading);
    co_return GuardianDelivery{channels, true};
}

}  // namespace

GuardianWeekViewModel::GuardianWeekViewModel(QObject* parent)
    : QObject(parent),
      // The four figures keep their places; highlights are known by their title.
      cards_(new ValueRowsModel({QStringLiteral("value"), QStringLiteral("label"), QStringLiteral("caption"),
                               QStringLiteral("captionTone"), QStringLiteral("trend")},
                              QString(), this)),
      highlights_(new ValueRowsModel({QStringLiteral("title"), QStringLiteral("detail"), QStringLiteral("tone")},
                                   QStringLiteral("title"), this)) {
    connect(l10n::L10n::instance(), &l10n::L10n::languageChanged, this, &GuardianWeekViewModel::changedAll);
    // Connected here, ahead of outside listeners, so the models are already refilled when those
    // hear the same signal. Cards also depend on the collection state, so a change of that must
    // emit reportChanged too.
    connect(this, &GuardianWeekViewModel::reportChanged, this, [this] {
        cards_->replace(cardValues());
        highlights_->replace(highlightValues());
    });
}

void GuardianWeekViewModel::setPort(GuardianPort* port) {
    if (port_ == port) return;
    if (port_) {
        disconnect(&port_->selection(), nullptr, this, nullptr);
        disconnect(port_, nullptr, this, nullptr);
    }
    port_ = port;
    // Both values read through the old port's services. Dropping them, and forgetting the bound
    // device, makes rebind() start anew even when the new port has the same device selected.
    boundDevice_.clear();
    report_.reset();
    delivery_.reset();
    collection_.forget();
    if (port_) {
        connect(&port_->selection(), &HolderSignals::changed, this, &GuardianWeekViewModel::rebind);
        connect(port_, &GuardianPort::signInChanged, this, &GuardianWeekViewModel::rebind);
    }
    rebind();
}

std::optional<GuardianDevice> GuardianWeekViewModel::device() const {
    return port_ ? port_->selection().selected() : std::nullopt;
}

void GuardianWeekViewModel::rebind() {
    const auto d = device();
    const QString deviceId = d ? d->id() : QString();
    // An unchanged id keeps the report, so a repeated signal from the selection does not read it
    // again.
    if (deviceId != boundDevice_) {
        boundDevice_ = deviceId;
        report_.reset();
        collection_.forget();
        if (d) collection_.follow(port_->database(), deviceId, this, [this](bool, HasParentalSet) { changedAll(); });
    }
    const bool readable = d && port_->signedIn();
    if (!readable) {
        report_.reset();
    } else {
        if (!report_) {
            auto supervision = port_->supervision();
            const QString id = deviceId;
            // The reader holds the repository and the id by value, so a later reload asks for the
            // same device without touching this object.
            report_ = std::make_shared<AsyncValue<WeekReport>>([supervision, id] { return supervision->weekReport(id); });
            connect(report_.get(), &HolderSignals::changed, this, &GuardianWeekViewModel::reportChanged);
        }
        // The channels do not belong to a device, so this value outlives a change of device or a
        // sign-out; setPort() drops it.
        if (!delivery_) {
            auto status = port_->deliveryStatus();
            delivery_ = std::make_shared<AsyncValue<GuardianDelivery>>([status] { return readDelivery(status); });
            connect(delivery_.get(), &HolderSignals::changed, this, &GuardianWeekViewModel::deliveryChanged);
        }
    }
    changedAll();
}

void GuardianWeekViewModel::changedAll() {
    emit changed();
    emit reportChanged();
    emit deliveryChanged();
}

GuardianWeekViewModel::State GuardianWeekViewModel::state() const {
    // Failure is tested before loading, and a missing port counts as loading, not as an empty
    // family.
    if (port_ && port_->selection().devicesFailed()) return State::Failed;
    if (!port_ || port_->selection().devicesLoading()) return State::Loading;
    return device() ? State::Device : State::Empty;
}

void GuardianWeekViewModel::retryDevices() {
    if (port_) port_->selection().retryDevices();
}

// A device implies a port, so testing device() first is what makes the use of port_ valid here and
// in contentLoading().
bool GuardianWeekViewModel::signInCard() const { return device() && !port_->signedIn(); }
bool GuardianWeekViewModel::contentLoading() const { return device() && port_->signedIn() && !collection_.known(); }

GuardianCollectionState GuardianWeekViewModel::collectionState() const { return collection_.collectionState(device()); }

std::optional<WeekReport> GuardianWeekViewModel::report() const {
    if (!report_ || !report_->value()) return std::nullopt;
    // While a reload runs, the earlier value stays up. Once it ends in an error the report counts
    // as absent and the cards lose their figures.
    if (report_->error() && !report_->loading()) return std::nullopt;
    return report_->value();
}

QString GuardianWeekViewModel::kicker() const { return weekKicker(texts(), report()); }

QVariantList GuardianWeekViewModel::cardValues() const {
    QVariantList out;
    for (const auto& card : weekGrid(texts(), report(), collectionState())) {
        out.append(QVariantMap{{QStringLiteral("value"), card.value.value_or(texts().text("guardianTotalNone"))},
                               {QStringLiteral("label"), card.label},
                               {QStringLiteral("caption"), card.caption.value_or(QString())},
                               {QStringLiteral("captionTone"), card.captionTone},
                               {QStringLiteral("trend"), card.trend}});
    }
    return out;
}

GuardianWeekViewModel::Section GuardianWeekViewModel::section() const {
    // The order matters. A reload over an existing value does not go back to loading, a finished
    // failure comes before any old value, and a device that is not collecting is explained before
    // missing coverage is.
    if (!report_ || (report_->loading() && !report_->value())) return Section::SectionLoading;
    if (report_->error() && !report_->loading()) return Section::SectionFailure;
    if (!report_->value()) return Section::SectionLoading;
    if (collectionState() != GuardianCollectionState::collecting) return Section::SectionCollection;
    if (!report_->value()->coverageStart) return Section::SectionNoData;
    return Section::SectionHighlights;
}

ReadFailure::Kind GuardianWeekViewModel::failure() const {
    return readFailureOf(report_ ? report_->error() : nullptr);
}

QString GuardianWeekViewModel::collectionTitle() const { return collection_.notice(texts(), device()).title; }
QString GuardianWeekViewModel::collectionBody() const { return collection_.notice(texts(), device()).body; }
QString GuardianWeekViewModel::collectionTone() const { return collection_.notice(texts(), device()).tone; }

QString GuardianWeekViewModel::noDataBody() const {
    const auto d = device();
    return d ? texts().format("guardianNoDataBody", {d->memberName}) : QString();
}

QVariantList GuardianWeekViewModel::highlightValues() const {
    QVariantList out;
    if (!report_ || !report_->value()) return out;
    for (const auto& item : weekHighlights(texts(), *report_->value())) {
        out.append(QVariantMap{{QStringLiteral("title"), item.title},
                               {QStringLiteral("detail"), item.detail},
                               {QStringLiteral("tone"), item.tone}});
    }
    return out;
}

bool GuardianWeekViewModel::emailReady() const {
    // An error rules e-mail out even when an earlier value is still held. So does a request
    // answered with naoConfigurado, whatever the channels said.
    if (!delivery_ || !delivery_->value() || delivery_->error()) return false;
    const auto& delivery = *delivery_->value();
    return delivery.read && delivery.channels.email && request_ != ReportRequest::naoConfigurado;
}

std::optional<ReportNote> GuardianWeekViewModel::currentNote() const {
    // The request's own outcome comes first; parado and enviando have no note, which leaves room
    // for one about the channels.
    if (auto own = reportRequestNote(texts(), request_)) return own;
    if (emailReady() || !delivery_) return std::nullopt;
    if (delivery_->error() && !delivery_->loading()) {
        ReportRequest as = ReportRequest::recusado;
        // reportRequestOfFailure() rethrows programming faults, which must not escape from a
        // getter; the note then stays recusado.
        try {
            as = reportRequestOfFailure(delivery_->error());
        } catch (...) {
        }
        // Three causes keep their own words: offline, signed out and local mode. A server error,
        // for example, reads as recusado.
        if (as != ReportRequest::semRede && as != ReportRequest::semConta && as != ReportRequest::modoLocal)
            as = ReportRequest::recusado;
        return reportRequestNote(texts(), as);
    }
    if (!delivery_->value()) return std::nullopt;
    return reportRequestNote(texts(), ReportRequest::naoConfigurado);
}

QString GuardianWeekViewModel::note() const {
    const auto n = currentNote();
    return n ? n->text : QString();
}

QString GuardianWeekViewModel::noteTone() const {
    const auto n = currentNote();
    return n ? n->tone : QStringLiteral("neutral");
}

QString GuardianWeekViewModel::historyNote() const {
    const auto d = device();
    return d ? texts().format("guardianHistoryNote", {d->memberName}) : QString();
}

// Reads the report again but not the delivery channels.
void GuardianWeekViewModel::refresh() {
    if (report_) report_->reload();
}

void GuardianWeekViewModel::send() { detached(sendAsync(), "week report"); }

QCoro::Task<void> GuardianWeekViewModel::sendAsync() {
    if (!port_ || !sendEnabled()) co_return;
    request_ = ReportRequest::enviando;
    emit deliveryChanged();
    // The view model may be destroyed while the request is awaited; self turns null then, and
    // members must not be touched without testing it.
    QPointer<GuardianWeekViewModel> self(this);
    ReportRequest answer = ReportRequest::recusado;
    try {
        // An app without the requester answers as delivery not set up.
        auto requester = port_->reportEmailRequester();
        // Thrown inside the try so that a missing requester takes the same path as a failed
        // request and ends as naoConfigurado.
        if (!requester) throw NotProvidedError(reportEmailRequesterProvider.name());
        auto call = requester->request();
        answer = reportRequestOf(co_await std::move(call));
    } catch (...) {
        if (!self) co_return;
        // A programming fault goes on, but never leaves the button spinning.
        self->request_ = ReportRequest::recusado;
        emit self->deliveryChanged();
        // May rethrow, which skips the lines below and hands the fault to whoever runs the task.
        // That is why request_ left enviando and the signal went out before this call.
        answer = reportRequestOfFailure(std::current_exception());
    }
    if (!self) co_return;
    request_ = answer;
    emit deliveryChanged();
}

}  // namespace murvello::guardian
