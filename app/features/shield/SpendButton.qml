import QtQuick
import Murvello

// "Unlock with Breath" beside a blocked rule of this device's own set; shows
// nothing otherwise. `rule` is the rule's JSON map; `ruleSetId` and
// `devicePlatform` name the row's set (empty: this device's own).
// Needs only the app context's `protection`.
Item {
    id: button
    property var rule: ({})
    property string ruleSetId
    property string devicePlatform
    signal message(string text)
    visible: model.shown
    implicitWidth: visible ? 40 : 0
    implicitHeight: visible ? 40 : 0

    SpendButtonModel {
        id: model
        port: AppContext.protection
        rule: button.rule
        ruleSetId: button.ruleSetId
        devicePlatform: button.devicePlatform
    }

    KitIconButton {
        objectName: "spendButton"
        anchors.centerIn: parent
        glyph: Icons.wind
        glyphSize: 20
        tooltip: model.tooltip
        Accessible.name: model.accessibleName
        pressAction: () => {
            sheet.active = true
            sheet.item.openFor(model.target, model.targetLabel)
        }
    }

    // Made on first use: every blocked row of a long list carries this
    // button, and a sheet for each made the first rows slow to scroll in.
    Loader {
        id: sheet
        active: false
        sourceComponent: SpendSheet {
            onFinished: (minutes) => {
                const text = model.unlockedMessage(minutes)
                if (text.length > 0) button.message(text)
            }
        }
    }
}
