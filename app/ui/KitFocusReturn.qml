import QtQuick
import QtQuick.Templates as T

// Gives the keyboard focus back, when a popup closes, to the control that held
// it when the popup opened (Qt Quick hands it to the window instead, and the
// next Tab then starts at the title bar).
QtObject {
    id: keeper
    property T.Popup popup: null
    property Item opener: null
    // How the opener got its focus: a ring shown before shows again.
    property int reason: Qt.OtherFocusReason
    // The opener's ancestors, nearest first, and its name with the names of
    // its named ancestors: a list row made again for new data (same names)
    // takes the focus in place of its old self.
    property var ancestors: []
    property var trail: []
    // For each name of the trail, the index of its ancestor (-1: the opener).
    property var trailAt: []
    // The opener's press area when a press gave it the focus: it gets the
    // focus back without a ring.
    property var pressArea: null
    // Another popup opened over this one took over giving the focus back:
    // this one, closing under it, leaves the focus where it is.
    property bool handedOver: false

    // To the keeper of a popup opened over this one, the next page of a flow:
    // the focus goes back, once it closes, where it would have gone from here.
    function handOver(to) {
        to.opener = keeper.opener
        to.reason = keeper.reason
        to.pressArea = keeper.pressArea
        to.ancestors = keeper.ancestors
        to.trail = keeper.trail
        to.trailAt = keeper.trailAt
        keeper.handedOver = true
    }

    function alive(item) {
        try {
            return item !== null && item !== undefined && typeof item.visible === "boolean"
        } catch (e) {
            return false
        }
    }
    function usable(item) {
        return alive(item) && item.visible && item.enabled && item.Window.window !== null
    }
    // The item under `from` named as the opener was, with the same named ancestors below `from`.
    function sameNamed(from, depth) {
        const kids = from.children
        for (let i = 0; i < kids.length; ++i) {
            const kid = kids[i]
            let found = null
            if (kid.objectName === trail[depth]) {
                found = depth === 0 ? kid : sameNamed(kid, depth - 1)
            } else {
                found = sameNamed(kid, depth)
            }
            if (found && usable(found)) return found
        }
        return null
    }

    property Connections watch: Connections {
        target: keeper.popup
        function onAboutToShow() {
            keeper.handedOver = false
            const host = keeper.popup.parent
            keeper.opener = host && host.Window.window ? host.Window.activeFocusItem : null
            const reason = keeper.opener ? keeper.opener.focusReason : undefined
            keeper.reason = reason !== undefined ? reason : Qt.OtherFocusReason
            keeper.pressArea = null
            const kids = keeper.opener ? keeper.opener.children : []
            for (let i = 0; i < kids.length; ++i) {
                if (kids[i].pointerFocus === true) {
                    keeper.pressArea = kids[i]
                    keeper.reason = Qt.MouseFocusReason
                }
            }
            const ancestors = []
            const trail = []
            const trailAt = []
            if (keeper.opener && keeper.opener.objectName !== "") {
                trail.push(keeper.opener.objectName)
                trailAt.push(-1)
            }
            for (let up = keeper.opener ? keeper.opener.parent : null; up; up = up.parent) {
                if (trail.length > 0 && trail.length < 3 && up.objectName !== "") {
                    trail.push(up.objectName)
                    trailAt.push(ancestors.length)
                }
                ancestors.push(up)
            }
            keeper.ancestors = ancestors
            keeper.trail = trail
            keeper.trailAt = trailAt
        }
        // After what the answer changes: a list made again drops the opener
        // only once the popup's closed handlers have run.
        function onClosed() { Qt.callLater(keeper.giveBack) }
    }

    // The focus to a control in the opener's place; by the pointer, without a ring.
    function give(item, byPointer) {
        const kids = item.children
        for (let i = 0; byPointer && i < kids.length; ++i) {
            if (kids[i].pointerFocus !== undefined) kids[i].pointerFocus = true
        }
        item.forceActiveFocus(keeper.reason)
    }

    function giveBack() {
        if (popup && popup.visible) return
        if (keeper.handedOver) {
            keeper.handedOver = false
            keeper.opener = null
            keeper.ancestors = []
            keeper.pressArea = null
            return
        }
        const item = keeper.opener
        const ancestors = keeper.ancestors
        keeper.opener = null
        keeper.ancestors = []
        const pressArea = keeper.pressArea
        keeper.pressArea = null
        if (item && keeper.usable(item)) {
            if (pressArea && keeper.alive(pressArea)) pressArea.pointerFocus = true
            item.forceActiveFocus(keeper.reason)
            return
        }
        // The opener is gone (its row was made again, or removed): its
        // namesake, else the next control inside its nearest remaining
        // ancestor, so that no hidden control keeps the focus.
        for (let i = 0; i < ancestors.length; ++i) {
            const up = ancestors[i]
            if (!keeper.usable(up)) continue
            // Only the names of what lay below this ancestor.
            let depth = -1
            while (depth + 1 < keeper.trail.length && keeper.trailAt[depth + 1] < i) ++depth
            const again = depth >= 0 ? keeper.sameNamed(up, depth) : null
            if (again) {
                keeper.give(again, pressArea !== null)
                return
            }
            const next = up.nextItemInFocusChain(true)
            if (next && keeper.usable(next)) {
                let inside = false
                for (let p = next; p; p = p.parent) if (p === up) { inside = true; break }
                if (inside) {
                    keeper.give(next, pressArea !== null)
                    return
                }
            }
        }
        const host = keeper.popup.parent
        if (host && host.Window.window) host.Window.contentItem.forceActiveFocus()
    }
}
