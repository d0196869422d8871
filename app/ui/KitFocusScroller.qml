import QtQuick

// Scrolls a Flickable so that the control holding the keyboard focus inside it
// comes into view: Tab reaches controls below the fold and shows them.
Item {
    id: follower
    property Flickable flickable: null
    property real margin: 16
    readonly property Item focused: Window.activeFocusItem

    width: 0
    height: 0
    onFocusedChanged: reveal(focused)

    function reveal(item) {
        if (!item || !flickable) return
        const content = flickable.contentItem
        let inside = false
        for (let it = item; it; it = it.parent) {
            if (it === content) { inside = true; break }
        }
        if (!inside) return
        const top = item.mapToItem(content, 0, 0).y
        const bottom = top + item.height
        const last = Math.max(0, flickable.contentHeight - flickable.height)
        if (top - margin < flickable.contentY)
            flickable.contentY = Math.max(0, top - margin)
        else if (bottom + margin > flickable.contentY + flickable.height)
            flickable.contentY = Math.min(last, bottom + margin - flickable.height)
    }
}
