import QtQuick
import Murvello

// Looking after a device goes through the cloud: asks the guardian to sign in.
StatusCard {
    id: card
    objectName: "guardianSignInCard"
    tone: "brand"
    icon: Icons.userRound
    title: L10n.s.guardianSignInTitle
    body: L10n.s.guardianSignInBody
    action: PulseGhostButton {
        label: L10n.s.guardianSignInButton
        pressAction: function() { if (AppContext.appRouter) AppContext.appRouter.push("/auth/sign-in") }
    }
}
