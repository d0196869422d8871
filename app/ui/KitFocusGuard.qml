import QtQuick

// Hands the keyboard focus on when its control is hidden while holding it (a
// hidden item keeps the focus otherwise, and keys go nowhere visible): to the
// next control in the tab chain, once the bindings that hid it have settled.
Item {
    id: guard
    property Item owner: parent

    width: 0
    height: 0
    onVisibleChanged: if (!visible && owner && owner.activeFocus) Qt.callLater(guard.release)

    function release() {
        if (!owner || !owner.activeFocus || owner.visible) return
        let next = owner.nextItemInFocusChain(true)
        if (next && next !== owner && next.visible) next.forceActiveFocus(Qt.TabFocusReason)
        else owner.focus = false
    }
}
