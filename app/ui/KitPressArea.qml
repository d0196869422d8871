import QtQuick
import Murvello

// Makes its parent a control for the pointer and the keyboard: a click, Space
// or Enter activates it; a long press, a right click or the menu key asks for
// its long action; the arrow keys move to the neighbouring control of its
// group. The parent sets activeFocusOnTab and passes its keys to handleKey.
MouseArea {
    id: area
    property var theme: Design.theme
    property Item owner: parent
    // With a long action, the right button and the menu key answer too.
    property bool longPressEnabled: false
    // The container whose controls the arrow keys move between; none: no arrows.
    property Item group: null
    // Controls per line of a grid: up and down move by this many (0: one row).
    property int groupColumns: 0
    property alias ringRadius: ring.radius
    property alias ringShown: ring.shown
    // The owner holds a focus it took from a press: no ring for the pointer.
    property bool pointerFocus: false

    signal activated()
    signal longPressed()

    anchors.fill: parent
    hoverEnabled: true
    cursorShape: enabled ? Qt.PointingHandCursor : Qt.ArrowCursor
    acceptedButtons: longPressEnabled ? (Qt.LeftButton | Qt.RightButton) : Qt.LeftButton
    // A press gives the owner the focus, as a button's does: a popup it opens
    // then hands the focus back to it, not to whatever held it before.
    onPressed: {
        if (area.owner && area.owner.activeFocusOnTab && !area.owner.activeFocus) {
            area.pointerFocus = true
            area.owner.forceActiveFocus(Qt.MouseFocusReason)
        }
    }
    onClicked: (mouse) => {
        if (mouse.button === Qt.RightButton) area.longPressed()
        else area.activated()
    }
    // Unhandled, a long press still ends in a click.
    onPressAndHold: (mouse) => {
        if (area.longPressEnabled && mouse.button === Qt.LeftButton) area.longPressed()
        else mouse.accepted = false
    }

    function handleKey(event) {
        if (!area.enabled) return
        switch (event.key) {
        case Qt.Key_Space:
        case Qt.Key_Return:
        case Qt.Key_Enter:
        case Qt.Key_Select:
            if (!event.isAutoRepeat) area.activated()
            event.accepted = true
            return
        case Qt.Key_Menu:
            if (area.longPressEnabled) {
                area.longPressed()
                event.accepted = true
            }
            return
        case Qt.Key_F10:
            if (area.longPressEnabled && (event.modifiers & Qt.ShiftModifier)) {
                area.longPressed()
                event.accepted = true
            }
            return
        case Qt.Key_Left:
            event.accepted = area.move(-1)
            return
        case Qt.Key_Right:
            event.accepted = area.move(1)
            return
        case Qt.Key_Up:
            event.accepted = area.groupColumns > 0 && area.move(-area.groupColumns)
            return
        case Qt.Key_Down:
            event.accepted = area.groupColumns > 0 && area.move(area.groupColumns)
            return
        }
    }

    // The group's controls that Tab reaches, in the order of the layout.
    function members(item, out) {
        for (let i = 0; i < item.children.length; ++i) {
            const child = item.children[i]
            if (!child.visible) continue
            if (child.activeFocusOnTab && child.enabled) out.push(child)
            else area.members(child, out)
        }
        return out
    }

    // Moves the focus by steps controls within the group; none past its ends.
    function move(steps) {
        if (!area.group) return false
        const all = area.members(area.group, [])
        const to = all.indexOf(area.owner) + steps
        if (to >= 0 && to < all.length) all[to].forceActiveFocus(Qt.TabFocusReason)
        return true
    }

    Connections {
        target: area.owner
        // A control disabled while it works loses the active focus and gets it
        // back when enabled again, with nothing else focused between: that is
        // still the focus the pointer gave it. Any other loss ends it.
        function onActiveFocusChanged() {
            if (!area.owner.activeFocus && (area.owner.enabled || !area.owner.focus)) area.pointerFocus = false
        }
        function onFocusChanged() { if (!area.owner.focus) area.pointerFocus = false }
    }

    KitFocusRing {
        id: ring
        theme: area.theme
        owner: area.owner
        shown: area.owner !== null && area.owner.activeFocus && !area.pointerFocus
    }
    KitFocusGuard { owner: area.owner }
}
