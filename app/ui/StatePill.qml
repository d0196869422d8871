import QtQuick
import Murvello

// A stadium pill with a dot or an icon and a label, coloured by tone.
Rectangle {
    id: pill
    property var theme: Design.theme
    property string label
    property string tone: "neutral"
    property string icon
    property bool dot: false
    readonly property var toneColors: theme.pillTone(tone)

    implicitWidth: row.implicitWidth + 28
    implicitHeight: row.implicitHeight + 14
    radius: height / 2
    color: toneColors.fill
    border.width: 1
    border.color: toneColors.border
    Accessible.role: Accessible.StaticText
    Accessible.name: label

    Row {
        id: row
        anchors.centerIn: parent
        Rectangle {
            objectName: "pillDot"
            visible: pill.dot
            width: 7
            height: 7
            radius: 3.5
            anchors.verticalCenter: parent.verticalCenter
            color: pill.tone === "positive" ? pill.theme.colors.positive : pill.toneColors.content
        }
        Item { visible: pill.dot; width: 8; height: 1 }
        KitIcon {
            visible: !pill.dot && pill.icon.length > 0
            glyph: pill.icon
            size: 16
            color: pill.toneColors.content
            anchors.verticalCenter: parent.verticalCenter
        }
        Item { visible: !pill.dot && pill.icon.length > 0; width: 5; height: 1 }
        KitText {
            text: pill.label
            textStyle: pill.theme.text.labelSmall.withWeight(700).withColor(pill.toneColors.content)
            anchors.verticalCenter: parent.verticalCenter
        }
    }
}
