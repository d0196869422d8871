import QtQuick
import Murvello

// One device of a family member: avatar, "member · device", the last signal,
// the state pill, the platform and version chips, the device's reasons and the
// way to its detail. A card that needs attention draws a caution border.
PulseCard {
    id: root
    property var card: ({})
    property var openAction: null
    readonly property color caution: theme.colors.caution
    borderColor: card.attention ? Qt.rgba(caution.r, caution.g, caution.b, 0.35) : undefined

    Column {
        width: parent.width
        spacing: 12

        Row {
            width: parent.width
            spacing: 12
            Rectangle {
                objectName: "familyDeviceAvatar"
                width: 44
                height: 44
                radius: 22
                color: root.theme.colors.surfaceSunken
                Accessible.ignored: true
                KitText {
                    visible: (root.card.letter || "") !== ""
                    anchors.centerIn: parent
                    textFormat: Text.PlainText
                    text: root.card.letter || ""
                    textStyle: root.theme.text.titleMedium
                }
                KitIcon {
                    visible: (root.card.platformGlyph || "") !== ""
                    anchors.centerIn: parent
                    glyph: root.card.platformGlyph || ""
                    size: 20
                    color: root.theme.colors.textMuted
                }
            }
            Column {
                width: parent.width - 44 - 12 - pill.width - 12
                anchors.verticalCenter: parent.verticalCenter
                KitText {
                    objectName: "familyDeviceTitle"
                    width: parent.width
                    elide: Text.ElideRight
                    maximumLineCount: 1
                    textFormat: Text.PlainText
                    text: root.card.title || ""
                    textStyle: root.theme.text.titleSmall
                }
                KitText {
                    objectName: "familyDeviceSignal"
                    width: parent.width
                    elide: Text.ElideRight
                    text: root.card.signal || ""
                    textStyle: root.theme.text.bodySmall.withColor(root.theme.colors.textMuted)
                }
            }
            StatePill {
                id: pill
                objectName: "familyDevicePill"
                anchors.verticalCenter: parent.verticalCenter
                label: root.card.pill || ""
                tone: root.card.pillTone || "neutral"
                dot: !!root.card.pillDot
                icon: root.card.pillIcon ? String.fromCodePoint(0xE193) : ""
            }
        }

        Flow {
            width: parent.width
            spacing: 6
            Repeater {
                model: root.card.chips || []
                delegate: Rectangle {
                    objectName: "familyDeviceChip" + index
                    property string text: modelData
                    width: chipLabel.implicitWidth + 20
                    height: chipLabel.implicitHeight + 8
                    radius: height / 2
                    color: root.theme.colors.surfaceSunken
                    KitText {
                        id: chipLabel
                        anchors.centerIn: parent
                        textFormat: Text.PlainText
                        text: modelData
                        textStyle: root.theme.text.labelSmall.withColor(root.theme.colors.textMuted)
                    }
                }
            }
        }

        PulseNote {
            objectName: "familyDeviceReasons"
            visible: (root.card.reasons || "") !== ""
            width: parent.width
            tone: "caution"
            icon: Icons.info
            text: root.card.reasons || ""
        }

        PulseGhostButton {
            objectName: "familyOpenDevice"
            width: parent.width
            buttonHeight: 44
            label: L10n.s.familyOpenDevice
            pressAction: root.openAction
        }
    }
}
