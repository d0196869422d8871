/*
 * Checks the locale of alert settings and defines the providers of the alert and credit services,
 * each given only its name.
 */
#include "core/contracts/alert_contracts.h"

#include "core/state/errors.h"

namespace murvello {

// The match is exact and case-sensitive: "pt", "pt_BR" and "PT-BR" all throw, and the error
// carries the rejected value.
void requireAlertLocale(const QString& locale) {
    if (locale == u"pt-BR" || locale == u"en") return;
    throw ArgumentError(QStringLiteral("locale"), QStringLiteral("use pt-BR ou en"), locale);
}

const state::Provider<std::shared_ptr<AlertReadState>> alertReadStateProvider{
    QStringLiteral("alertReadStateProvider")};
const state::Provider<std::shared_ptr<PushRegistrar>> pushRegistrarProvider{QStringLiteral("pushRegistrarProvider")};
const state::Provider<std::shared_ptr<AlertSettingsSync>> alertSettingsSyncProvider{
    QStringLiteral("alertSettingsSyncProvider")};
const state::Provider<std::shared_ptr<ReportEmailRequester>> reportEmailRequesterProvider{
    QStringLiteral("reportEmailRequesterProvider")};
const state::Provider<std::shared_ptr<DeliveryStatus>> deliveryStatusProvider{
    QStringLiteral("deliveryStatusProvider")};
// The contracts header only forward-declares this service and the next; a shared_ptr accepts an
// incomplete type, so their full definitions aren't needed here.
const state::Provider<std::shared_ptr<GamificationService>> gamificationServiceProvider{
    QStringLiteral("gamificationServiceProvider")};
const state::Provider<std::shared_ptr<CreditService>> creditServiceProvider{QStringLiteral("creditServiceProvider")};

}  // namespace murvello
