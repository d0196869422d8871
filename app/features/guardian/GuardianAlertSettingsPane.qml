import QtQuick
import Murvello

// The alert preferences, under the card that says alerts stay in the app here.
Flickable {
    id: pane
    property var theme: Design.theme
    property var viewModel: null
    contentHeight: page.implicitHeight + 24
    clip: true
    boundsBehavior: Flickable.StopAtBounds

    Column {
        id: page
        x: 20
        width: pane.width - 40
        spacing: 12

        StatusCard {
            width: parent.width
            tone: "caution"
            icon: Icons.bell
            title: L10n.s.guardianSettingsCardTitle
            body: L10n.s.guardianSettingsCardPlatform
        }
        SectionLabel { text: L10n.s.guardianSettingsKicker }
        Repeater {
            model: pane.viewModel ? pane.viewModel.preferenceRows : []
            delegate: Item {
                width: page.width
                height: Math.max(texts.implicitHeight, 32) + 8
                Column {
                    id: texts
                    width: parent.width - 64
                    KitText {
                        width: parent.width
                        text: model.title
                        wrapMode: Text.WordWrap
                        textStyle: pane.theme.text.bodyMedium.withWeight(Font.Bold)
                    }
                    KitText {
                        width: parent.width
                        text: model.body
                        wrapMode: Text.WordWrap
                        textStyle: pane.theme.text.bodySmall
                    }
                }
                PulseSwitch {
                    objectName: "guardianPreference" + index
                    anchors.right: parent.right
                    anchors.verticalCenter: parent.verticalCenter
                    value: model.enabled
                    semanticsLabel: model.title
                    changeAction: function(on) { pane.viewModel.setPreference(index, on) }
                }
            }
        }
        PulseNote { width: parent.width; icon: Icons.info; text: L10n.s.guardianSettingsNote1 }
        PulseNote { width: parent.width; icon: Icons.info; text: L10n.s.guardianSettingsNote2 }
    }
}
