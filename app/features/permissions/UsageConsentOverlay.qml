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
    property string pending
    signal answered(bool allowed)
    active: false
    z: 20
    anchors.fill: parent

    ConsentTicket {
        id: ticket
        requests: AppContext.permissionRequests
    }
    Connections {
        target: consent.followRequests ? ticket.requests : null
        function onConsentRequested(requestTicket, pendingAudience) {
            if (!consent.shown) return
            ticket.take(requestTicket)
            consent.pending = pendingAudience
            consent.active = true
        }
    }
    sourceComponent: UsageAccessConsentScreen {
        pendingAudience: consent.pending
        onClosed: (allowed) => {
            ticket.answer(allowed)
            consent.active = false
            consent.answered(allowed)
        }
    }
}
