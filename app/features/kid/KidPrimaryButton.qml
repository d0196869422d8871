import QtQuick
import Murvello

// The kid screens' main button; without an action it is disabled and shows its hint.
Column {
    id: control
    property var kidTheme: Design.kidTheme
    readonly property var k: kidTheme.kidColors
    property string label
    property string glyph
    property var pressAction: null
    property string disabledHint
    property real buttonHeight: 54
    property bool busy: false
    readonly property bool enabledNow: pressAction !== null && !busy
    readonly property alias hintText: hint.text

    spacing: 8

    Rectangle {
        id: button
        objectName: control.objectName.length > 0 ? control.objectName + "Button" : ""
        width: control.width
        height: control.buttonHeight
        radius: height / 2
        color: control.enabledNow ? control.k.primary : control.k.border
        // A button that says why it cannot act now stays a Tab stop, so
        // that its reason is heard; one without a reason is skipped.
        activeFocusOnTab: control.enabledNow || activeFocus || hint.visible
        // Read disabled while it has no action; never disabled itself, so
        // that a press that makes it busy keeps the focus.
        readonly property bool accessibleEnabled: control.enabledNow
        readonly property bool accessibleBusy: control.busy
        Accessible.role: Accessible.Button
        Accessible.name: control.label
        // Why it is disabled, read with it.
        Accessible.description: hint.visible ? hint.text : ""
        Accessible.onPressAction: if (control.enabledNow) control.pressAction()
        Keys.onPressed: (event) => area.handleKey(event)

        Row {
            anchors.centerIn: parent
            spacing: 8
            visible: !control.busy
            KitIcon {
                visible: control.glyph.length > 0
                glyph: control.glyph
                color: control.k.onPrimary
                anchors.verticalCenter: parent.verticalCenter
            }
            KidText {
                text: control.label
                wrapMode: Text.NoWrap
                textStyle: control.kidTheme.text.titleMedium.withColor(control.k.onPrimary)
            }
        }
        ButtonProgress {
            anchors.centerIn: parent
            visible: control.busy
        }
        KitPressArea {
            id: area
            enabled: control.enabledNow
            onActivated: control.pressAction()
        }
    }
    KidText {
        id: hint
        objectName: control.objectName.length > 0 ? control.objectName + "Hint" : ""
        width: control.width
        visible: !control.enabledNow && !control.busy && text.length > 0
        text: control.disabledHint
        horizontalAlignment: Text.AlignHCenter
        textStyle: control.kidTheme.text.bodySmall.withColor(control.k.inkSoft)
    }
}
