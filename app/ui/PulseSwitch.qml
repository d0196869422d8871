import QtQuick
import Murvello

// A 50 by 30 switch in a 48-high tap area: gradient track when on, surfaceAlt with
// a border when off; half opacity and no taps without an action.
Item {
    id: control
    property var theme: Design.theme
    property bool value: false
    property var changeAction: null
    property string semanticsLabel
    readonly property bool interactive: changeAction !== null
    readonly property var style: theme.components["switch"]

    implicitWidth: 50
    implicitHeight: 48
    opacity: interactive ? 1 : 0.5
    enabled: interactive
    Accessible.role: Accessible.CheckBox
    Accessible.name: semanticsLabel
    Accessible.checkable: true
    Accessible.checked: value
    Accessible.onToggleAction: if (interactive) changeAction(!value)
    Accessible.onPressAction: if (interactive) changeAction(!value)
    activeFocusOnTab: interactive
    Keys.onPressed: (event) => area.handleKey(event)

    Item {
        id: track
        objectName: "switchTrack"
        width: 50
        height: 30
        anchors.centerIn: parent

        Rectangle {
            anchors.fill: parent
            radius: 15
            color: control.style.track
            border.width: 1
            border.color: control.style.outline
        }
        KitGradientBox {
            anchors.fill: parent
            radius: 15
            fill: control.theme.colors.pulseGradient
            opacity: control.value ? 1 : 0
            Behavior on opacity { NumberAnimation { duration: Design.motion(150); easing.type: Easing.OutCubic } }
        }
        Rectangle {
            id: thumb
            objectName: "switchThumb"
            width: 24
            height: 24
            radius: 12
            y: 3
            x: control.value ? track.width - width - 3 : 3
            color: control.value ? "white" : control.style.thumb
            Behavior on x { NumberAnimation { duration: Design.motion(150); easing.type: Easing.OutCubic } }
            Behavior on color { ColorAnimation { duration: Design.motion(150) } }
        }
    }
    KitPressArea {
        id: area
        theme: control.theme
        anchors.fill: undefined
        width: Math.max(48, parent.width)
        height: 48
        anchors.centerIn: parent
        enabled: control.interactive
        ringRadius: 24
        onActivated: control.changeAction(!control.value)
    }
}
