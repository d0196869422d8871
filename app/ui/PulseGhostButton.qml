import QtQuick
import QtQuick.Templates as T
import Murvello

// A full-width outlined button (radius 16).
T.Button {
    id: control
    property var theme: Design.theme
    property string label
    property var pressAction: null
    property string leadingIcon
    property real buttonHeight: 52
    property var foregroundColor: undefined
    property var borderColor: undefined

    readonly property color foreground: foregroundColor !== undefined ? foregroundColor : theme.colors.textPrimary

    width: parent ? parent.width : implicitWidth
    implicitWidth: row.implicitWidth + 48
    implicitHeight: buttonHeight
    height: buttonHeight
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
        objectName: "buttonBackground"
        radius: 16
        color: control.pressed ? control.theme.withAlpha(control.foreground, 0.08) : "transparent"
        border.width: 1
        border.color: control.borderColor !== undefined ? control.borderColor : control.theme.colors.borderStrong
        opacity: control.enabled ? 1 : 0.38
    }
    contentItem: Item {
        opacity: control.enabled ? 1 : 0.38
        Row {
            id: row
            anchors.centerIn: parent
            spacing: 8
            KitIcon {
                id: lead
                visible: control.leadingIcon.length > 0
                glyph: control.leadingIcon
                size: 20
                color: control.foreground
                anchors.verticalCenter: parent.verticalCenter
            }
            KitText {
                text: control.label
                textStyle: control.theme.text.labelLarge.withSize(15).withColor(control.foreground)
                elide: Text.ElideRight
                maximumLineCount: 1
                width: Math.min(implicitWidth, control.width - 48 - (lead.visible ? 28 : 0))
                anchors.verticalCenter: parent.verticalCenter
            }
        }
    }

    KitFocusRing {
        theme: control.theme
        shown: control.visualFocus
        radius: 19
    }
    KitFocusGuard {}
}
