import QtQuick
import Murvello

// A coloured letter in place of an application's icon. The colour depends only on
// the identifier, so an application looks the same in every list. Decorative.
Rectangle {
    id: avatar
    property var theme: Design.theme
    property string label
    property string identifier
    property real size: 40
    property real cornerRadius: 12
    // Adult text styles even under a kid theme: these pieces look the same on every screen.
    readonly property var adult: theme.kid ? (theme.dark ? Design.darkTheme : Design.light) : theme

    readonly property var colors: KitCards.appAvatarColors(theme, identifier)
    readonly property string letter: KitCards.letterOf(label, identifier)

    width: size
    height: size
    radius: cornerRadius
    color: colors.background
    Accessible.ignored: true

    KitText {
        objectName: "avatarLetter"
        anchors.centerIn: parent
        text: avatar.letter
        horizontalAlignment: Text.AlignHCenter
        textStyle: avatar.adult.text.titleMedium.withWeight(700).withColor(avatar.colors.letter)
    }
}
