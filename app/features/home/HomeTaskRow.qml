import QtQuick
import Murvello

// One of today's tasks on the home: a tap completes a pending task or repeats
// what a done one earned.
Item {
    id: row
    objectName: "homeTaskRow"
    property var theme: Design.theme
    property string name
    property bool done: false
    property string reward
    property bool divider: false
    signal tapped()

    implicitHeight: Math.max(48, content.implicitHeight + 24)
    Accessible.role: Accessible.CheckBox
    Accessible.name: name
    Accessible.checkable: true
    Accessible.checked: done
    Accessible.onPressAction: row.tapped()
    Accessible.onToggleAction: row.tapped()
    activeFocusOnTab: true
    Keys.onPressed: (event) => press.handleKey(event)

    PulseDivider {
        visible: row.divider
        width: parent.width
        theme: row.theme
    }

    Row {
        id: content
        anchors.verticalCenter: parent.verticalCenter
        width: parent.width
        spacing: 12
        Item {
            width: 24
            height: 24
            anchors.verticalCenter: parent.verticalCenter
            GradientBadge {
                visible: row.done
                theme: row.theme
                size: 24
                icon: Icons.check
            }
            KitIcon {
                visible: !row.done
                glyph: Icons.circle
                size: 24
                color: row.theme.colors.textMuted
                Accessible.ignored: true
            }
        }
        KitText {
            objectName: "homeTaskName"
            width: parent.width - 36 - rewardText.implicitWidth - 12
            anchors.verticalCenter: parent.verticalCenter
            elide: Text.ElideRight
            maximumLineCount: 1
            text: row.name
            textStyle: row.theme.text.bodyMedium.withColor(row.done ? row.theme.colors.textMuted
                                                                    : row.theme.colors.textPrimary)
            Accessible.ignored: true
        }
        KitText {
            id: rewardText
            anchors.verticalCenter: parent.verticalCenter
            text: row.reward
            textStyle: row.theme.text.labelLarge.withColor(row.done ? row.theme.colors.textMuted
                                                                    : row.theme.colors.brand)
            Accessible.ignored: true
        }
    }

    KitPressArea {
        id: press
        theme: row.theme
        ringRadius: 12
        onActivated: row.tapped()
    }
}
