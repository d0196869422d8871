import QtQuick
import Murvello

// In place of a failed supervision read: "Local mode", the sign-in card, or
// the retry block that repeats that read alone.
Item {
    id: failure
    property var theme: Design.theme
    // "localMode", "signedOut", "server" or "retry"
    property string kind: "retry"
    property var retryAction: null
    implicitHeight: kind === "localMode" ? local.implicitHeight
                  : kind === "signedOut" ? signIn.implicitHeight : retry.implicitHeight

    StatusCard {
        id: local
        objectName: "guardianLocalModeCard"
        visible: failure.kind === "localMode"
        width: parent.width
        tone: "neutral"
        icon: Icons.cloudOff
        title: L10n.s.guardianLocalModeTitle
        body: L10n.s.guardianLocalModeBody
    }
    GuardianSignInCard {
        id: signIn
        visible: failure.kind === "signedOut"
        width: parent.width
    }
    LoadFailure {
        id: retry
        objectName: "guardianRetryBlock"
        visible: failure.kind !== "localMode" && failure.kind !== "signedOut"
        width: parent.width
        serverFault: failure.kind === "server"
        retryAction: failure.retryAction
    }
}
