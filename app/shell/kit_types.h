#pragma once

// The kit's types as the screens' QML module knows them. The kit is a library
// of its own beneath the screens, so its classes are registered from here, each
// under its own name, as they would be by their own macros.

#include <QObject>
#include <QtQml/qqmlregistration.h>

#include "design/design.h"
#include "design/icons.h"
#include "design/theme.h"
#include "l10n/l10n.h"
#include "ui/async_phase.h"
#include "ui/field_validation.h"
#include "ui/gradient_paint.h"
#include "ui/kit_cards.h"
#include "ui/pulse_ring.h"
#include "ui/sheet_view_model.h"
#include "ui/validators.h"
#include "ui/value_rows_model.h"

namespace murvello::shell {

struct AsyncPhaseType {
    Q_GADGET
    QML_FOREIGN(murvello::ui::AsyncPhase)
    QML_NAMED_ELEMENT(AsyncPhase)
    QML_UNCREATABLE("AsyncPhase holds the phases of an AsyncSection only.")
};

struct PulseRingType {
    Q_GADGET
    QML_FOREIGN(murvello::ui::PulseRing)
    QML_NAMED_ELEMENT(PulseRing)
};

struct GradientPaintType {
    Q_GADGET
    QML_FOREIGN(murvello::ui::GradientPaint)
    QML_NAMED_ELEMENT(GradientPaint)
};

struct FieldValidationType {
    Q_GADGET
    QML_FOREIGN(murvello::ui::FieldValidation)
    QML_NAMED_ELEMENT(FieldValidation)
};

struct SheetViewModelType {
    Q_GADGET
    QML_FOREIGN(murvello::ui::SheetViewModel)
    QML_ANONYMOUS
};

struct ValueRowsModelType {
    Q_GADGET
    QML_FOREIGN(murvello::ValueRowsModel)
    QML_ANONYMOUS
};

struct KitCardsType {
    Q_GADGET
    QML_FOREIGN(murvello::ui::KitCards)
    QML_NAMED_ELEMENT(KitCards)
    QML_SINGLETON
};

struct KitValidatorsType {
    Q_GADGET
    QML_FOREIGN(murvello::ui::KitValidators)
    QML_NAMED_ELEMENT(KitValidators)
    QML_SINGLETON
};

struct MurvelloThemeType {
    Q_GADGET
    QML_FOREIGN(murvello::design::MurvelloTheme)
    QML_NAMED_ELEMENT(MurvelloTheme)
    QML_UNCREATABLE("Themes come from Design")
};

struct IconsType {
    Q_GADGET
    QML_FOREIGN(murvello::design::Icons)
    QML_NAMED_ELEMENT(Icons)
    QML_SINGLETON
};

struct DesignType {
    Q_GADGET
    QML_FOREIGN(murvello::design::Design)
    QML_NAMED_ELEMENT(Design)
    QML_SINGLETON
};

struct L10nType {
    Q_GADGET
    QML_FOREIGN(murvello::l10n::L10n)
    QML_NAMED_ELEMENT(L10n)
    QML_SINGLETON
};

}  // namespace murvello::shell
