import QtQuick
import Murvello

// The usage-access disclosure over its parent. A screen opens it itself
// (`active = true`) and reads `answered`, or lets it follow the permission
// requests (`followRequests`): each request's answer then goes back to it.
// Back answers "no", like "Not now".
Loader {
    id: consent
    property bool followRequests: false
    // Only the screen in view answers a request.
    property bool shown: true
    property int ticket: 0
    property string pending
    property bool requested: false
    signal answered(bool allowed)
    active: false
    z: 20
    anchors.fill: parent

    Connections {
        target: consent.followRequests && typeof permissionRequests !== "undefined" ? permissionRequests : null
        function onConsentRequested(ticket, pendingAudience) {
            if (!consent.shown) return
            consent.ticket = ticket
            consent.pending = pendingAudience
            consent.requested = true
            consent.active = true
        }
    }
    sourceComponent: UsageAccessConsentScreen {
        pendingAudience: consent.pending
        onClosed: (allowed) => {
            if (consent.requested) permissionRequests.consentClosed(consent.ticket, allowed)
            consent.requested = false
            consent.active = false
            consent.answered(allowed)
        }
    }
}
