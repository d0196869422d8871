import QtQuick
import Murvello

// The selected child and device with its presence, and the children pill that
// opens the device picker when there is more than one device to pick.
Item {
    id: header
    property var theme: Design.theme
    property var port: null
    readonly property alias model: hm
    implicitHeight: hm.hasDevice ? row.implicitHeight + 28 : 0
    visible: hm.hasDevice

    GuardianDeviceHeaderModel { id: hm; port: header.port }

    Row {
        id: row
        x: 20
        y: 14
        width: parent.width - 40
        spacing: 12

        GuardianDeviceAvatar {
            name: hm.childName
            letter: hm.avatarLetter
            online: hm.online
        }
        Column {
            width: row.width - 52 - 12 - pill.width - 12
            anchors.verticalCenter: parent.verticalCenter
            KitText {
                objectName: "guardianHeaderChild"
                width: parent.width
                text: hm.childName
                textFormat: Text.PlainText
                elide: Text.ElideRight
                textStyle: header.theme.text.titleMedium
            }
            KitText {
                objectName: "guardianHeaderDevice"
                width: parent.width
                text: hm.deviceLine
                textFormat: Text.PlainText
                elide: Text.ElideRight
                textStyle: header.theme.text.bodySmall.withColor(
                    hm.presenceCaution ? header.theme.colors.cautionText : header.theme.colors.textBody)
            }
        }
        StatePill {
            id: pill
            objectName: "guardianChildrenPill"
            anchors.verticalCenter: parent.verticalCenter
            tone: "brand"
            label: hm.childrenText
            Accessible.role: hm.pickerEnabled ? Accessible.Button : Accessible.StaticText
            Accessible.name: hm.childrenText
            KitPressArea {
                anchors.fill: parent
                enabled: hm.pickerEnabled
                onActivated: picker.open()
            }
        }
    }

    GuardianDevicePicker {
        id: picker
        rows: hm.pickerRows
        onPicked: (deviceId) => { hm.select(deviceId); picker.close() }
    }
}
