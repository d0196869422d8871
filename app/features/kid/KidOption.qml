import QtQuick
import Murvello

// One answer option: neutral and tappable until answered; then the right one
// is marked with a tick and a wrong choice with a cross.
Rectangle {
    id: option
    property var kidTheme: Design.kidTheme
    readonly property var k: kidTheme.kidColors
    property string letter
    property string label
    property bool isRight: false
    property bool chosen: false
    property bool answered: false
    readonly property string mark: !answered ? "" : isRight ? "right" : chosen ? "wrong" : ""
    signal tapped()

    implicitHeight: Math.max(60, optionText.implicitHeight + 28)
    radius: 18
    color: mark === "right" ? k.successSoft : mark === "wrong" ? k.warningSoft : k.surfaceAlt
    border.width: 2
    border.color: mark === "right" ? k.success : mark === "wrong" ? k.warning : k.border
    // Kept while it has the focus (Qt refuses to drop it then), dropped as the focus leaves.
    activeFocusOnTab: !answered || activeFocus
    // Answered, it has no action left: read disabled, as Tab passes it by.
    readonly property bool accessibleEnabled: !answered
    // One choice of a group: a radio button, checked once chosen.
    Accessible.role: Accessible.RadioButton
    Accessible.name: label
    Accessible.checkable: true
    Accessible.checked: chosen
    Accessible.onPressAction: if (!answered) tapped()
    Accessible.onToggleAction: if (!answered) tapped()
    Keys.onPressed: (event) => area.handleKey(event)

    Rectangle {
        id: badge
        visible: option.letter.length > 0
        x: 14
        anchors.verticalCenter: parent.verticalCenter
        width: 32
        height: 32
        radius: 10
        color: option.k.surface
        KidText {
            anchors.centerIn: parent
            text: option.letter
            wrapMode: Text.NoWrap
            textStyle: option.kidTheme.text.titleSmall.withColor(option.k.inkSoft)
        }
    }
    KidText {
        id: optionText
        x: badge.visible ? 58 : 16
        width: parent.width - x - 48
        anchors.verticalCenter: parent.verticalCenter
        horizontalAlignment: badge.visible ? Text.AlignLeft : Text.AlignHCenter
        text: option.label
        textStyle: option.kidTheme.text.titleSmall.withColor(option.k.ink)
        Accessible.ignored: true
    }
    KitIcon {
        visible: option.mark.length > 0
        anchors.right: parent.right
        anchors.rightMargin: 14
        anchors.verticalCenter: parent.verticalCenter
        glyph: option.mark === "right" ? Icons.check : Icons.circleMinus
        color: option.mark === "right" ? option.k.success : option.k.warning
    }
    KitPressArea {
        id: area
        enabled: !option.answered
        onActivated: option.tapped()
    }
}
