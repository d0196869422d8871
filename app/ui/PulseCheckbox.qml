import QtQuick
import Murvello

// A checkbox of size by size, centred in a 48 by 48 tap area.
Item {
    id: control
    property var theme: Design.theme
    property bool value: false
    property var changeAction: null
    property real size: 22

    implicitWidth: 48
    implicitHeight: 48
    Accessible.role: Accessible.CheckBox
    Accessible.checkable: true
    Accessible.checked: value
    Accessible.onToggleAction: if (changeAction) changeAction(!value)
    Accessible.onPressAction: if (changeAction) changeAction(!value)
    activeFocusOnTab: true
    Keys.onPressed: (event) => area.handleKey(event)

    Rectangle {
        id: box
        objectName: "checkboxBox"
        anchors.centerIn: parent
        width: control.size
        height: control.size
        radius: 0.32 * control.size
        color: control.value ? control.theme.colors.ink : "transparent"
        border.width: control.value ? 0 : 1.5
        border.color: control.theme.colors.borderStrong
        Behavior on color { ColorAnimation { duration: Design.motion(150) } }
        KitIcon {
            anchors.centerIn: parent
            visible: control.value
            glyph: Icons.check
            size: 0.68 * control.size
            color: control.theme.colors.onInk
        }
    }
    KitPressArea {
        id: area
        theme: control.theme
        ringRadius: 12
        onActivated: if (control.changeAction) control.changeAction(!control.value)
    }
}
