import QtQuick
import Murvello

// A selectable stadium pill, at least 48 high.
Rectangle {
    id: pill
    property var theme: Design.theme
    property string label
    property bool selected: false
    property var tapAction: null
    property string semanticsLabel

    implicitWidth: text.implicitWidth + 32
    implicitHeight: 48
    radius: height / 2
    color: selected ? theme.colors.ink : theme.colors.surfaceAlt
    border.width: 1
    border.color: selected ? theme.colors.ink : theme.colors.border
    Behavior on color { ColorAnimation { duration: Design.motion(150) } }
    Accessible.role: Accessible.Button
    Accessible.name: semanticsLabel.length > 0 ? semanticsLabel : label
    Accessible.selectable: true
    Accessible.selected: selected
    Accessible.onPressAction: if (tapAction) tapAction()
    enabled: tapAction !== null

    KitText {
        id: text
        anchors.centerIn: parent
        text: pill.label
        textStyle: pill.theme.text.labelSmall.withSize(13).withWeight(700)
                       .withColor(pill.selected ? pill.theme.colors.onInk : pill.theme.colors.textMuted)
        Accessible.ignored: true
    }
    MouseArea {
        anchors.fill: parent
        onClicked: pill.tapAction()
    }
}
