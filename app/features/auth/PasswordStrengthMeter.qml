import QtQuick
import Murvello

// Three bars lit by the level (good lights the same two as fair), then the
// level word; read as one label.
Item {
    id: meter
    objectName: "strengthMeter"
    property var theme: Design.theme
    property string strength
    readonly property int lit: AuthRules.barsOf(strength)
    readonly property string levelWord: AuthRules.strengthLabel(strength)

    width: parent ? parent.width : 320
    implicitHeight: Math.max(6, word.implicitHeight)
    Accessible.role: Accessible.StaticText
    Accessible.name: L10n.s.authStrengthLabel + ": " + levelWord

    Row {
        id: bars
        anchors.verticalCenter: parent.verticalCenter
        width: meter.width - word.width - 12
        spacing: 6
        Repeater {
            model: 3
            Item {
                objectName: "strengthBar" + index
                readonly property bool filled: index < meter.lit
                width: (bars.width - 12) / 3
                height: 6
                Rectangle {
                    anchors.fill: parent
                    radius: 3
                    color: meter.theme.colors.hairline
                    visible: !parent.filled
                }
                KitGradientBox {
                    anchors.fill: parent
                    radius: 3
                    fill: meter.theme.colors.pulseGradientHorizontal
                    visible: parent.filled
                }
            }
        }
    }
    KitText {
        id: word
        objectName: "strengthWord"
        anchors.right: parent.right
        anchors.verticalCenter: parent.verticalCenter
        text: meter.levelWord
        textStyle: meter.theme.text.labelMedium.withWeight(700).withColor(meter.theme.colors.textMuted)
        Accessible.ignored: true
    }
}
