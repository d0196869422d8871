#pragma once

#include <QString>
#include <QStringList>

#include "core/contracts/enforcement_models.h"
#include "l10n/catalogue.h"

// What the service's refusals and conditions say to the person, in the
// interface's language: the wire's readers hand over codes and the service's
// own Portuguese, and the screens show these.
namespace murvello {

// What a refusal of the service says to the person, in the interface's
// language, from its code; the service's own text goes to the log.
QString enforcementErrorText(const EnforcementException& error);
// A condition the service (or this app about it) words in Portuguese — a
// reason under the state, a limitation — in the interface's language; a text
// this app does not know is shown as it came.
QString serviceConditionText(const QString& raw);
QString serviceConditionText(const l10n::AppLocalizations& l10n, const QString& raw);
QStringList serviceConditionTexts(const QStringList& raw);
// The reasons a device of the family reported with its state: its service's
// codes read as sentences, and its app's conditions, in the interface's
// language; a text this app does not know is shown as it came.
QStringList deviceReasonTexts(const l10n::AppLocalizations& l10n, const QStringList& reasons);

}  // namespace murvello
