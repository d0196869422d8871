import QtQuick
import Murvello

// One mode: name and summary with its switch, then the first apps and "Edit".
// The outline is highlighted while the mode is on.
PulseCard {
    id: card
    property string name
    property string summary
    property bool enabled_: false
    property string switchLabel
    // A list model of {label, identifier}: the first apps of the mode.
    property var avatars: null
    property string more
    property var switchAction: null
    property var editAction: null
    borderColor: enabled_ ? theme.colors.brand : theme.colors.border

    Column {
        width: parent.width
        spacing: 12
        Item {
            width: parent.width
            height: Math.max(texts.implicitHeight, toggle.implicitHeight)
            Column {
                id: texts
                anchors.left: parent.left
                anchors.right: toggle.left
                anchors.rightMargin: 12
                anchors.verticalCenter: parent.verticalCenter
                spacing: 2
                KitText {
                    objectName: "modeName"
                    width: parent.width
                    text: card.name
                    elide: Text.ElideRight
                    textStyle: card.theme.text.titleSmall
                }
                KitText {
                    objectName: "modeSummary"
                    width: parent.width
                    text: card.summary
                    wrapMode: Text.Wrap
                    textStyle: card.theme.text.bodySmall.withColor(card.theme.colors.textMuted)
                }
            }
            PulseSwitch {
                id: toggle
                objectName: "modeSwitch"
                anchors.right: parent.right
                anchors.verticalCenter: parent.verticalCenter
                value: card.enabled_
                semanticsLabel: card.switchLabel
                changeAction: (value) => { if (card.switchAction) card.switchAction(value) }
            }
        }
        Item {
            width: parent.width
            height: Math.max(avatars.height, edit.implicitHeight)
            Item {
                id: avatars
                objectName: "modeAvatars"
                anchors.verticalCenter: parent.verticalCenter
                height: 28
                width: childrenRect.width
                Repeater {
                    id: avatarRepeater
                    model: card.avatars
                    delegate: Rectangle {
                        required property var model
                        required property int index
                        objectName: "modeAvatar"
                        x: index * 22
                        width: 28
                        height: 28
                        radius: 9
                        color: "transparent"
                        border.width: 1
                        border.color: card.theme.colors.background
                        AppLetterAvatar {
                            anchors.centerIn: parent
                            size: 26
                            cornerRadius: 8
                            label: model.label
                            identifier: model.identifier
                        }
                    }
                }
                Rectangle {
                    objectName: "modeMoreApps"
                    visible: card.more !== ""
                    x: avatarRepeater.count * 22
                    width: 28
                    height: 28
                    radius: 9
                    color: card.theme.colors.surfaceAlt
                    border.width: 1
                    border.color: card.theme.colors.border
                    KitText {
                        anchors.centerIn: parent
                        text: card.more
                        textStyle: card.theme.text.labelSmall
                    }
                }
            }
            PulseTextAction {
                id: edit
                objectName: "modeEdit"
                // Its own size at the edge: the kit's text action spans its parent.
                width: implicitWidth
                anchors.right: parent.right
                anchors.verticalCenter: parent.verticalCenter
                label: L10n.s.modesEdit
                pressAction: () => { if (card.editAction) card.editAction() }
                // Which mode it edits, among the cards' equal "Edit" buttons.
                Accessible.description: card.name
            }
        }
    }
}
