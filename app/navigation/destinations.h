#pragma once

// What the tab shells show: their destinations and the personal rail's
// protection status.

#include <QList>
#include <QObject>
#include <QString>

#include <memory>

#include "core/state/provider.h"
#include "l10n/catalogue.h"
#include "navigation/route_table.h"

namespace murvello {

class BlockedSummaryHolder;
class EnforcementStateController;

// A tab: a glyph of the icon font and a label. Destination i stands for branch i.
struct AppDestination {
    char32_t glyph = 0;
    QString label;
    const char* labelKey = nullptr;  // the label's text key
};

QList<AppDestination> appDestinations(const l10n::AppLocalizations& texts);
QList<AppDestination> guardianDestinations(const l10n::AppLocalizations& texts);
QList<AppDestination> kidDestinations(const l10n::AppLocalizations& texts);
QList<AppDestination> destinationsOf(Shell shell, const l10n::AppLocalizations& texts);

QString toName(Shell shell);
Shell parseShell(const QString& name);

// The status block under the personal rail.
struct RailStatusView {
    QString title;
    QString detail;
    QString tone;  // "neutral", "positive" or "caution"
};

// `status` is the enforcement status name ("active", "degraded", "inactive");
// an unknown state reads as "inactive".
RailStatusView railProtectionStatus(const QString& status, long long blockedTotal,
                                    const l10n::AppLocalizations& texts);

// The rail status for QML, following the enforcement state, the blocked
// summary of this device's own set and the language.
class RailProtectionStatusHolder : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString title READ title NOTIFY changed)
    Q_PROPERTY(QString detail READ detail NOTIFY changed)
    Q_PROPERTY(QString tone READ tone NOTIFY changed)

public:
    RailProtectionStatusHolder(std::shared_ptr<EnforcementStateController> state,
                               std::shared_ptr<BlockedSummaryHolder> summary, QObject* parent = nullptr);

    QString title() const { return view().title; }
    QString detail() const { return view().detail; }
    QString tone() const { return view().tone; }
    RailStatusView view() const;

signals:
    void changed();

private:
    std::shared_ptr<EnforcementStateController> state_;
    std::shared_ptr<BlockedSummaryHolder> summary_;
};

extern const state::Provider<std::shared_ptr<RailProtectionStatusHolder>> railProtectionStatusProvider;

}  // namespace murvello
