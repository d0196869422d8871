import QtQuick
import Murvello

// Creates the family on the backend. Pushed over the window by the family
// screen and the guardian's profile; `closed(true)` once the family exists,
// `closed(false)` when the user goes back.
AppScaffold {
    id: page
    objectName: "createFamilyScreen"
    property var port: null
    readonly property alias viewModel: vm
    signal closed(bool created)

    title: L10n.s.familyCreateTitle
    // The back button closes the page (it is not on the router's stacks).
    router: ({ canPop: true, pop: function() { page.closed(false) } })

    CreateFamilyViewModel {
        id: vm
        port: page.port
        onCreated: page.closed(true)
    }
    function create() {
        if (vm.busy || !nameField.visible || !nameField.validate()) return
        vm.create(nameField.text)
    }
    // Filled once when first shown, in the language then in force.
    Component.onCompleted: nameField.text = vm.defaultName()

    Flickable {
        id: flick
        anchors.fill: parent
        anchors.bottomMargin: bar.height
        contentHeight: list.implicitHeight + 40
        clip: true
        boundsBehavior: Flickable.StopAtBounds
        KitFocusScroller { flickable: flick }

        Column {
            id: list
            x: 20
            y: 20
            width: Math.min(flick.width - 40, 720)
            spacing: 16

            KitText {
                objectName: "createFamilyIntro"
                width: parent.width
                wrapMode: Text.WordWrap
                text: L10n.s.familyCreateIntro
                textStyle: page.theme.text.bodyMedium.withColor(page.theme.colors.textMuted)
            }
            LabeledTextField {
                id: nameField
                objectName: "createFamilyName"
                width: parent.width
                labelAbove: true
                label: L10n.s.familyNameLabel
                hint: L10n.s.familyNameHint
                validator: function(text) { return vm.validateName(text) }
                onSubmitted: page.create()
            }
            StatusCard {
                objectName: "createFamilyError"
                visible: vm.errorText !== ""
                width: parent.width
                tone: "caution"
                icon: Icons.info
                title: L10n.s.familyErrorTitle
                body: vm.errorText
            }
        }
    }

    Rectangle {
        id: bar
        anchors { left: parent.left; right: parent.right; bottom: parent.bottom }
        height: 54 + 32
        color: page.theme.colors.background
        PulsePrimaryButton {
            objectName: "createFamilyButton"
            x: 20
            y: 16
            width: Math.min(parent.width - 40, 720)
            label: L10n.s.familyCreateTitle
            busy: vm.busy
            pressAction: function() { page.create() }
        }
    }
}
