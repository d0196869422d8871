import QtQuick
import Murvello

// While a credit runs for `target` (a target's JSON map): "open · " and the
// time left. Needs only the context property `protection`.
StatePill {
    id: pill
    property var target: ({})
    visible: model.shown
    tone: "brand"
    icon: Icons.wind
    label: model.text

    CreditPillModel {
        id: model
        port: typeof protection === "undefined" ? null : protection
        target: pill.target
    }
}
