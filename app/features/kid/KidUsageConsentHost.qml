import QtQuick
import Murvello

// Shows the usage-access disclosure over its parent when a permission request
// of this screen asks for it, and hands the answer back to the request.
Loader {
    id: consent
    property int ticket: 0
    property string pending
    // Only the screen in view answers the request.
    property bool shown: true
    active: false
    z: 20
    anchors.fill: parent

    Connections {
        target: typeof permissionRequests !== "undefined" ? permissionRequests : null
        function onConsentRequested(ticket, pendingAudience) {
            if (!consent.shown) return
            consent.ticket = ticket
            consent.pending = pendingAudience
            consent.active = true
        }
    }
    sourceComponent: UsageAccessConsentScreen {
        pendingAudience: consent.pending
        onClosed: (allowed) => {
            permissionRequests.consentClosed(consent.ticket, allowed)
            consent.active = false
        }
    }
}
