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
    // While its action runs: it looks disabled and ignores presses, yet stays
    // enabled, so that the press that made it busy leaves the keyboard's
    // focus on it; a screen reader reads it busy.
    property bool busy: false
    readonly property bool live: enabled && !busy
    readonly property bool accessibleBusy: busy

    implicitHeight: 48
    implicitWidth: text.implicitWidth + 2 * style.horizontalPadding
    enabled: pressAction !== null
    onClicked: if (!busy) pressAction()
    // Template buttons answer Space only, and the screen reader's press
    // does nothing on them without a handler.
    Keys.onReturnPressed: if (live) clicked()
    Keys.onEnterPressed: if (live) clicked()
    Accessible.onPressAction: if (live) clicked()
    Accessible.role: Accessible.Button
    Accessible.name: label

    background: Rectangle {
        radius: control.style.radius
        color: !control.live ? control.style.disabledBackground
                                : (control.fillColor !== undefined ? control.fillColor : control.style.background)
        Behavior on color { ColorAnimation { duration: Design.motion(150) } }
    }
    contentItem: KitText {
        id: text
        text: control.label
        horizontalAlignment: Text.AlignHCenter
        textStyle: control.style.text.withColor(
                       !control.live ? control.style.disabledForeground
                                        : (control.labelColor !== undefined ? control.labelColor : control.style.foreground))
    }

    KitFocusRing {
        theme: control.theme
        shown: control.visualFocus
        radius: control.style.radius + 3
    }
    KitFocusGuard {}
}
