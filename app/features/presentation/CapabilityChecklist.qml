import QtQuick
import Murvello

// What enforcement can do on this device: five rows, each available or not.
// `rows` is a CapabilityRowsModel.
Column {
    id: checklist
    property var theme: Design.theme
    property QtObject rows: null
    // Adult text styles even under a kid theme: these pieces look the same on every screen.
    readonly property var adult: theme.kid ? (theme.dark ? Design.darkTheme : Design.light) : theme

    component CapabilityRow: Item {
        id: capabilityRow
        property var theme: Design.theme
        property string label
        property bool available: false
        property string icon
        property string status
        readonly property color tint: available ? theme.colors.positive : theme.colors.textBody

        implicitHeight: Math.max(20, labelText.implicitHeight)
        Accessible.role: Accessible.StaticText
        Accessible.name: label
        Accessible.description: status

        KitIcon {
            id: glyph
            objectName: "capabilityIcon"
            anchors.verticalCenter: parent.verticalCenter
            glyph: capabilityRow.icon
            size: 20
            color: capabilityRow.tint
        }
        KitText {
            id: labelText
            x: glyph.width + 12
            width: capabilityRow.width - x - statusText.width - 12
            anchors.verticalCenter: parent.verticalCenter
            text: capabilityRow.label
            wrapMode: Text.Wrap
            textStyle: capabilityRow.theme.text.bodyMedium
            Accessible.ignored: true
        }
        KitText {
            id: statusText
            objectName: "capabilityStatus"
            anchors.right: parent.right
            anchors.verticalCenter: parent.verticalCenter
            text: capabilityRow.status
            textStyle: capabilityRow.theme.text.labelSmall.withColor(capabilityRow.tint)
            Accessible.ignored: true
        }
    }

    spacing: 10

    Repeater {
        model: checklist.rows
        CapabilityRow {
            objectName: "capabilityRow" + index
            theme: checklist.adult
            width: checklist.width
            label: model.label
            available: model.available
            icon: model.icon
            status: model.status
        }
    }
}
