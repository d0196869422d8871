import QtQuick
import QtQuick.Templates as T
import Murvello

// A 48 by 48 icon button with a tooltip.
T.Button {
    id: control
    property var theme: Design.theme
    property string glyph
    property string tooltip
    property var pressAction: null
    property real glyphSize: 24
    property var glyphColor: undefined

    implicitWidth: 48
    implicitHeight: 48
    enabled: pressAction !== null
    onClicked: pressAction()
    // Template buttons answer Space only, and the screen reader's press
    // does nothing on them without a handler.
    Keys.onReturnPressed: if (enabled) clicked()
    Keys.onEnterPressed: if (enabled) clicked()
    Accessible.onPressAction: if (enabled) clicked()
    Accessible.role: Accessible.Button
    Accessible.name: tooltip

    background: Rectangle {
        radius: width / 2
        color: control.theme.colors.textPrimary
        opacity: control.pressed ? 0.08 : (control.hovered ? 0.04 : 0)
    }
    contentItem: Item {
        KitIcon {
            anchors.centerIn: parent
            glyph: control.glyph
            size: control.glyphSize
            color: control.glyphColor !== undefined ? control.glyphColor
                                                    : control.theme.components.iconButton.foreground
            opacity: control.enabled ? 1 : 0.38
        }
    }
    KitToolTip {
        theme: control.theme
        visible: control.hovered && control.tooltip.length > 0
        text: control.tooltip
    }

    KitFocusRing {
        theme: control.theme
        shown: control.visualFocus
        radius: width / 2 + 3
    }
    KitFocusGuard {}
}
