/*
 * Turns stored or reported raw values into the family view types, and the family enums into text.
 * Reading is tolerant: unrecognised text, a missing name or unparsable JSON ends in a default
 * rather than an error. The functions share only constant tables and need no order of calls.
 */
#include "core/contracts/family_values.h"

#include <array>
#include <utility>

namespace murvello {

namespace {

// These codes differ from the names toString(TelemetryGateView) gives: "no_credential" is read
// here, while "noCredential" would come out as unknown. The fallback value unknown has no row of
// its own.
constexpr std::array<std::pair<TelemetryGateView, const char*>, 5> kGateCodes{{
    {TelemetryGateView::open, "open"},
    {TelemetryGateView::noCredential, "no_credential"},
    {TelemetryGateView::notSupervised, "not_supervised"},
    {TelemetryGateView::noUsageAccess, "no_usage_access"},
    {TelemetryGateView::noSupervisedConsent, "no_supervised_consent"},
}};

constexpr qint64 kHeartbeatSkewSeconds = 300;

}  // namespace

std::optional<TelemetryGateView> parseTelemetryGate(const nlohmann::json& value) {
    // Must come before get_ref, which throws when the JSON value is not a string.
    if (!value.is_string()) return std::nullopt;
    const auto& text = value.get_ref<const std::string&>();
    for (const auto& [gate, code] : kGateCodes) {
        if (text == code) return gate;
    }
    return TelemetryGateView::unknown;
}

bool DeviceView::heartbeatTrustedAt(const QDateTime& now) const {
    // Without a heartbeat there is no timestamp to doubt, so the answer is true.
    if (!lastHeartbeatAt) return true;
    // Exactly 300 s ahead still passes: at 12:00:00 a heartbeat of 12:05:00 is trusted and one of
    // 12:05:01 is not. Only the future side is checked, so an old heartbeat passes too.
    return !(*lastHeartbeatAt > now.addSecs(kHeartbeatSkewSeconds));
}

DeviceView DeviceView::placeholder(const QString& id) {
    DeviceView view;
    view.id = id;
    view.name = QStringLiteral("Aparelho");
    view.platform = RulePlatform::android;
    view.enforcementStatus = EnforcementStatus::inactive;
    view.reasons = {QStringLiteral("Este aparelho ainda não sincronizou.")};
    return view;
}

RulePlatform devicePlatformFromText(const QString& text) {
    if (text == u"windows") return RulePlatform::windows;
    if (text == u"ios") return RulePlatform::ios;
    if (text == u"macos") return RulePlatform::macos;
    return RulePlatform::android;
}

RuleSetSummaryView RuleSetSummaryView::fromStored(const QString& id, const std::optional<QString>& name,
                                                  qint64 version, const QString& documentJson,
                                                  const QString& storedMode) {
    RuleSetSummaryView view;
    view.id = id;
    view.name = name ? *name : QStringLiteral("Conjunto de regras");
    view.version = version;
    // With exceptions switched off, malformed text gives a discarded value. That value is not an
    // object, so ruleCount keeps its initial 0.
    const auto document = nlohmann::json::parse(documentJson.toStdString(), nullptr, false);
    if (document.is_object()) {
        // Only the length of the array counts, not what its elements hold: {"rules":[1,2]} gives
        // 2, while {"rules":{}} leaves 0.
        const auto rules = document.find("rules");
        if (rules != document.end() && rules->is_array()) view.ruleCount = static_cast<qint64>(rules->size());
    }
    view.mode = storedMode == u"parental" ? RuleSetMode::parental : RuleSetMode::personal;
    return view;
}

nlohmann::json TamperRecord::detailFromStored(const QString& detailJson) {
    // Text such as "[1]" parses but is not an object, so it gives {} just as malformed text does.
    auto detail = nlohmann::json::parse(detailJson.toStdString(), nullptr, false);
    return detail.is_object() ? detail : nlohmann::json::object();
}

QString toString(MemberRole role) {
    return role == MemberRole::guardian ? QStringLiteral("guardian") : QStringLiteral("dependent");
}

QString toString(MemberStatus status) {
    // Without a default label the compiler can warn when a new enumerator lacks a case. The return
    // after the switch serves revoked and also covers a value outside the enum.
    switch (status) {
        case MemberStatus::pending: return QStringLiteral("pending");
        case MemberStatus::active: return QStringLiteral("active");
        case MemberStatus::revoked: break;
    }
    return QStringLiteral("revoked");
}

QString toString(TelemetryGateView gate) {
    switch (gate) {
        case TelemetryGateView::open: return QStringLiteral("open");
        case TelemetryGateView::noCredential: return QStringLiteral("noCredential");
        case TelemetryGateView::notSupervised: return QStringLiteral("notSupervised");
        case TelemetryGateView::noUsageAccess: return QStringLiteral("noUsageAccess");
        case TelemetryGateView::noSupervisedConsent: return QStringLiteral("noSupervisedConsent");
        case TelemetryGateView::unknown: break;
    }
    return QStringLiteral("unknown");
}

}  // namespace murvello
