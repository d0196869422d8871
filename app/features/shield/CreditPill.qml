import QtQuick
import Murvello

// While a credit runs for `target` (a target's JSON map): "open · " and the
// time left. Needs only the app context's `protection`.
StatePill {
    id: pill
    property var target: ({})
    visible: model.shown
    tone: "brand"
    icon: Icons.wind
    label: model.text

    CreditPillModel {
        id: model
        port: AppContext.protection
        target: pill.target
    }
}
