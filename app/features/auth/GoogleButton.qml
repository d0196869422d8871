import QtQuick
import QtQuick.Templates as T
import Murvello

// The external sign-in button: full width, outlined, a neutral mark of our
// own and the label; while busy the spinner replaces both and taps do nothing.
T.Button {
    id: control
    property var theme: Design.theme
    property string label
    property var metrics: AuthRules.metrics("mobile")
    property var pressAction: null
    property bool busy: false

    width: parent ? parent.width : implicitWidth
    implicitHeight: metrics.googleHeight
    height: metrics.googleHeight
    enabled: pressAction !== null
    onClicked: if (!busy) pressAction()
    Keys.onReturnPressed: if (enabled) clicked()
    Keys.onEnterPressed: if (enabled) clicked()
    Accessible.onPressAction: if (enabled) clicked()
    Accessible.role: Accessible.Button
    Accessible.name: label

    background: Rectangle {
        radius: control.metrics.googleRadius
        color: control.pressed && !control.busy ? control.theme.withAlpha(control.theme.colors.textPrimary, 0.06)
                                                : control.theme.colors.surface
        border.width: 1
        border.color: control.theme.colors.borderStrong
    }
    contentItem: Item {
        ButtonProgress {
            objectName: "googleBusy"
            visible: control.busy
            theme: control.theme
            anchors.centerIn: parent
        }
        Row {
            visible: !control.busy
            anchors.centerIn: parent
            spacing: 12
            // A plain ring with a key-hole dot: a neutral sign for "another account".
            Rectangle {
                objectName: "googleMark"
                width: 20
                height: 20
                radius: 10
                anchors.verticalCenter: parent.verticalCenter
                color: "transparent"
                border.width: 2
                border.color: control.theme.colors.textMuted
                Accessible.ignored: true
                Rectangle {
                    width: 6
                    height: 6
                    radius: 3
                    anchors.centerIn: parent
                    color: control.theme.colors.textMuted
                }
            }
            KitText {
                text: control.label
                maximumLineCount: 1
                textStyle: control.theme.text.labelLarge.withSize(15).withColor(control.theme.colors.textPrimary)
                anchors.verticalCenter: parent.verticalCenter
            }
        }
    }
    KitFocusRing {
        theme: control.theme
        shown: control.visualFocus
        radius: control.metrics.googleRadius + 3
    }
}
