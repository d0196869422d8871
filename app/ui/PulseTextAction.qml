import QtQuick
import QtQuick.Templates as T
import Murvello

// A full-width text button; long labels wrap.
T.Button {
    id: control
    property var theme: Design.theme
    property string label
    property var pressAction: null
    property var color: undefined

    width: parent ? parent.width : implicitWidth
    implicitWidth: text.implicitWidth + 24
    implicitHeight: Math.max(48, text.implicitHeight + 16)
    enabled: pressAction !== null
    onClicked: pressAction()
    // Template buttons answer Space only, and the screen reader's press
    // does nothing on them without a handler.
    Keys.onReturnPressed: if (enabled) clicked()
    Keys.onEnterPressed: if (enabled) clicked()
    Accessible.onPressAction: if (enabled) clicked()
    Accessible.role: Accessible.Button
    Accessible.name: label

    background: Rectangle {
        radius: 12
        color: control.theme.colors.textPrimary
        opacity: control.pressed ? 0.06 : 0
    }
    contentItem: KitText {
        id: text
        text: control.label
        horizontalAlignment: Text.AlignHCenter
        wrapMode: Text.Wrap
        opacity: control.enabled ? 1 : 0.38
        textStyle: control.theme.text.labelMedium.withColor(
                       control.color !== undefined ? control.color : control.theme.colors.textSubtle)
    }

    KitFocusRing {
        theme: control.theme
        shown: control.visualFocus
        radius: 15
    }
    KitFocusGuard {}
}
