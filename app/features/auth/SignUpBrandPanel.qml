import QtQuick
import Murvello

// The sign-up screens' desktop panel: the day rows.
AuthBrandPanel {
    title: L10n.s.authSignUpBandTitle
    body: L10n.s.authSignUpPanelBody
    labelWidth: 78
    rows: [{label: L10n.s.authSignUpRow1Label, text: L10n.s.authSignUpRow1Text},
           {label: L10n.s.authSignUpRow2Label, text: L10n.s.authSignUpRow2Text},
           {label: L10n.s.authSignUpRow3Label, text: L10n.s.authSignUpRow3Text}]
}
