import QtQuick

// Hands the keyboard focus on when its control is hidden while holding it (a
// hidden item keeps the focus otherwise, and keys go nowhere visible): to the
// next control in the tab chain, once the bindings that hid it have settled.
// A focus the pointer gave is let go instead: no ring appears elsewhere for a
// click.
Item {
    id: guard
    property Item owner: parent

    width: 0
    height: 0
    onVisibleChanged: if (!visible && owner && owner.activeFocus) Qt.callLater(guard.release)

    // The press area among an item's children (KitPressArea), if any.
    function pressAreaOf(item) {
        const kids = item ? item.children : []
        for (let i = 0; i < kids.length; ++i) if (kids[i].pointerFocus !== undefined) return kids[i]
        return null
    }

    function release() {
        if (!owner || !owner.activeFocus || owner.visible) return
        const area = pressAreaOf(owner)
        const byPointer = area ? area.pointerFocus === true : owner.focusReason === Qt.MouseFocusReason
        let next = owner.nextItemInFocusChain(true)
        if (!byPointer && next && next !== owner && next.visible) next.forceActiveFocus(Qt.TabFocusReason)
        else owner.focus = false
    }
}
