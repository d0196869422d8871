import QtQuick
import Murvello

// The initials of an application's name on a neutral tile, muted for applications
// without a block rule. Decorative.
Rectangle {
    id: badge
    property var theme: Design.theme
    property string name
    property bool muted: false
    // Adult text styles even under a kid theme: these pieces look the same on every screen.
    readonly property var adult: theme.kid ? (theme.dark ? Design.darkTheme : Design.light) : theme

    readonly property string initials: KitCards.initialsOf(name)

    width: 38
    height: 38
    radius: 12
    color: theme.colors.surfaceAlt
    border.width: 1
    border.color: theme.colors.border
    Accessible.ignored: true

    KitText {
        objectName: "badgeInitials"
        anchors.centerIn: parent
        text: badge.initials
        horizontalAlignment: Text.AlignHCenter
        textStyle: badge.adult.text.titleMedium.withSize(15.96).withWeight(700)
                   .withColor(badge.muted ? badge.theme.colors.textSubtle : badge.theme.colors.textPrimary)
    }
}
