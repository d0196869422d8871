import QtQuick
import QtQuick.Templates as T
import Murvello

// The main action of a page: full width, filled, with an optional leading and
// trailing glyph; busy shows the spinner and ignores presses; no action
// disables it. Busy, it stays enabled (looking disabled), so that the press
// that made it busy leaves the keyboard's focus on it; a screen reader reads
// it busy.
T.Button {
    id: control
    property var theme: Design.theme
    readonly property var style: theme.components.filledButton
    property string label
    property var pressAction: null
    property string leadingIcon
    property string trailingIcon
    property bool busy: false
    property real buttonHeight: 54
    // A page on a colour of its own (the deck of facts) draws it light on
    // that colour: a white fill with the label in the page's colour.
    property color fillColor: style.background
    property color labelColor: style.foreground

    width: parent ? parent.width : implicitWidth
    implicitWidth: row.implicitWidth + 2 * style.horizontalPadding
    implicitHeight: buttonHeight
    height: buttonHeight
    enabled: pressAction !== null
    // What it can do now: not while busy.
    readonly property bool live: enabled && !busy
    onClicked: if (!busy) pressAction()
    // Template buttons answer Space only, and the screen reader's press
    // does nothing on them without a handler.
    Keys.onReturnPressed: if (live) clicked()
    Keys.onEnterPressed: if (live) clicked()
    Accessible.onPressAction: if (live) clicked()
    Accessible.role: Accessible.Button
    Accessible.name: label
    readonly property bool accessibleBusy: busy

    readonly property color foreground: live ? labelColor : style.disabledForeground

    background: Rectangle {
        objectName: "buttonBackground"
        radius: control.style.radius
        color: control.live ? control.fillColor : control.style.disabledBackground
        Behavior on color { ColorAnimation { duration: Design.motion(150) } }
        Rectangle {
            anchors.fill: parent
            radius: parent.radius
            color: control.foreground
            opacity: control.pressed ? 0.1 : 0
        }
    }
    contentItem: Item {
        Row {
            id: row
            anchors.centerIn: parent
            spacing: 8
            readonly property real fixedWidth: (lead.visible ? 28 : 0) + (busyItem.visible ? 24 : 0)
                                               + (trail.visible ? 28 : 0)
            ButtonProgress {
                id: busyItem
                objectName: "busySpinner"
                visible: control.busy
                theme: control.theme
                anchors.verticalCenter: parent.verticalCenter
            }
            KitIcon {
                id: lead
                objectName: "leadingIcon"
                visible: !control.busy && control.leadingIcon.length > 0
                glyph: control.leadingIcon
                size: 20
                color: control.foreground
                anchors.verticalCenter: parent.verticalCenter
            }
            KitText {
                objectName: "buttonLabel"
                text: control.label
                textStyle: control.style.text.withColor(control.foreground)
                elide: Text.ElideRight
                maximumLineCount: 1
                width: Math.min(implicitWidth, control.width - 2 * control.style.horizontalPadding - row.fixedWidth)
                anchors.verticalCenter: parent.verticalCenter
            }
            KitIcon {
                id: trail
                objectName: "trailingIcon"
                visible: control.trailingIcon.length > 0
                glyph: control.trailingIcon
                size: 20
                color: control.foreground
                anchors.verticalCenter: parent.verticalCenter
            }
        }
    }

    KitFocusRing {
        theme: control.theme
        shown: control.visualFocus
        radius: control.style.radius + 3
    }
    KitFocusGuard {}
}
