import QtQuick
import Murvello

// In place of a failed supervision read: "Local mode", the sign-in card, or
// the retry block that repeats that read alone.
Item {
    id: failure
    property var theme: Design.theme
    // A ReadFailure member.
    property int kind: ReadFailure.Retry
    property var retryAction: null
    implicitHeight: kind === ReadFailure.LocalMode ? local.implicitHeight
                  : kind === ReadFailure.SignedOut ? signIn.implicitHeight : retry.implicitHeight

    StatusCard {
        id: local
        objectName: "guardianLocalModeCard"
        visible: failure.kind === ReadFailure.LocalMode
        width: parent.width
        tone: "neutral"
        icon: Icons.cloudOff
        title: L10n.s.guardianLocalModeTitle
        body: L10n.s.guardianLocalModeBody
    }
    GuardianSignInCard {
        id: signIn
        visible: failure.kind === ReadFailure.SignedOut
        width: parent.width
    }
    LoadFailure {
        id: retry
        objectName: "guardianRetryBlock"
        visible: failure.kind !== ReadFailure.LocalMode && failure.kind !== ReadFailure.SignedOut
        width: parent.width
        serverFault: failure.kind === ReadFailure.Server
        retryAction: failure.retryAction
    }
}
