import QtQuick
import QtQuick.Templates as T
import Murvello

// The theme's outlined button: border, optional leading glyph, label.
T.Button {
    id: control
    property var theme: Design.theme
    readonly property var style: theme.components.outlinedButton
    property string label
    property string glyph
    property var pressAction: null

    implicitHeight: style.minHeight
    implicitWidth: row.implicitWidth + 2 * style.horizontalPadding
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
        color: control.pressed ? control.theme.withAlpha(control.style.foreground, 0.08) : "transparent"
        border.width: 1
        border.color: control.style.side
        opacity: control.enabled ? 1 : 0.38
    }
    contentItem: Item {
        Row {
            id: row
            anchors.centerIn: parent
            spacing: 8
            KitIcon {
                visible: control.glyph.length > 0
                glyph: control.glyph
                size: 18
                color: control.style.foreground
                anchors.verticalCenter: parent.verticalCenter
            }
            KitText {
                text: control.label
                textStyle: control.style.text.withColor(control.style.foreground)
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
