import QtQuick
import Murvello

// One row of the tasks list (or of a suggestion): icon tile in the row's hue,
// the name with its detail line, and the done mark (or the add glyph of a
// suggestion). One button for assistive technology.
Item {
    id: row
    property var theme: Design.theme
    property string name
    property string glyph
    property string detail
    property string semantics
    property bool done: false
    property bool due: true
    property bool suggestion: false
    property color hue
    property color hueSoft
    readonly property int duration: Design.motion(220)
    // A task's long press edits it; assistive technology offers it as an action.
    readonly property bool longPressEnabled: !suggestion

    signal tapped()
    signal longPressed()

    implicitHeight: Math.max(48, content.implicitHeight + 26)
    opacity: due ? 1.0 : 0.5

    // A task row is a check box: "done" is voiced only as the checked state
    // of a checkable control.
    Accessible.role: suggestion ? Accessible.Button : Accessible.CheckBox
    Accessible.name: semantics
    Accessible.checkable: !suggestion
    Accessible.checked: done
    Accessible.description: suggestion ? "" : L10n.s.tasksEditHint
    Accessible.onPressAction: row.tapped()
    Accessible.onToggleAction: row.tapped()
    activeFocusOnTab: true
    Keys.onPressed: (event) => press.handleKey(event)

    Row {
        id: content
        y: 13
        width: parent.width
        spacing: 14

        Rectangle {
            width: 40
            height: 40
            radius: 13
            color: row.done ? row.theme.colors.surfaceAlt : row.hueSoft
            Behavior on color { ColorAnimation { duration: row.duration } }
            KitIcon {
                anchors.centerIn: parent
                glyph: row.glyph
                size: 20
                color: row.done ? row.theme.colors.textFaint : row.hue
                Behavior on color { ColorAnimation { duration: row.duration } }
                Accessible.ignored: true
            }
        }
        Column {
            width: parent.width - 40 - 28 - 28
            anchors.verticalCenter: parent.verticalCenter
            spacing: 3
            KitText {
                width: parent.width
                text: row.name
                textFormat: Text.PlainText
                elide: Text.ElideRight
                maximumLineCount: 1
                textStyle: row.theme.text.titleSmall.withColor(row.done ? row.theme.colors.textFaint
                                                                        : row.theme.colors.textPrimary)
                                                    .withStrikeout(row.done)
                Accessible.ignored: true
            }
            KitText {
                width: parent.width
                text: row.detail
                textFormat: Text.PlainText
                textStyle: row.theme.text.bodySmall.withColor(row.theme.colors.textMuted)
                Accessible.ignored: true
            }
        }
        // The done mark, or the add glyph of a suggestion.
        Item {
            width: 28
            height: 28
            anchors.verticalCenter: parent.verticalCenter
            KitIcon {
                visible: row.suggestion
                anchors.centerIn: parent
                glyph: Icons.fromCodePoint(0xE13D)
                size: 20
                color: row.theme.colors.brand
                Accessible.ignored: true
            }
            Rectangle {
                visible: !row.suggestion
                anchors.fill: parent
                radius: 14
                border.width: 2
                border.color: row.done ? row.theme.colors.ink : row.theme.colors.borderStrong
                color: row.done ? row.theme.colors.ink : "transparent"
                Behavior on color { ColorAnimation { duration: row.duration } }
                KitIcon {
                    visible: row.done
                    anchors.centerIn: parent
                    glyph: Icons.fromCodePoint(0xE06C)
                    size: 16
                    color: row.theme.colors.onInk
                    Accessible.ignored: true
                }
            }
        }
    }

    KitPressArea {
        id: press
        theme: row.theme
        longPressEnabled: row.longPressEnabled
        ringRadius: 12
        onActivated: row.tapped()
        onLongPressed: row.longPressed()
    }
    // The long press is not something a pointer finds by itself.
    KitToolTip {
        objectName: "taskRowEditTip"
        theme: row.theme
        visible: !row.suggestion && press.containsMouse && !press.pressed
        text: L10n.s.tasksEditTip
    }
}
