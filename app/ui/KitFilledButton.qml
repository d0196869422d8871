import QtQuick
import QtQuick.Templates as T
import Murvello

// The theme's filled button, optionally in other colours (e.g. a destructive confirm).
T.Button {
    id: control
    property var theme: Design.theme
    readonly property var style: theme.components.filledButton
    property string label
    property var pressAction: null
    property var fillColor: undefined
    property var labelColor: undefined

    implicitHeight: 48
    implicitWidth: text.implicitWidth + 2 * style.horizontalPadding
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
        radius: control.style.radius
        color: !control.enabled ? control.style.disabledBackground
                                : (control.fillColor !== undefined ? control.fillColor : control.style.background)
        Behavior on color { ColorAnimation { duration: Design.motion(150) } }
    }
    contentItem: KitText {
        id: text
        text: control.label
        horizontalAlignment: Text.AlignHCenter
        textStyle: control.style.text.withColor(
                       !control.enabled ? control.style.disabledForeground
                                        : (control.labelColor !== undefined ? control.labelColor : control.style.foreground))
    }

    KitFocusRing {
        theme: control.theme
        shown: control.visualFocus
        radius: control.style.radius + 3
    }
    KitFocusGuard {}
}
