import QtQuick
import Murvello

// A suggestion for the makers: a required title and, in the longer variant, a
// comment of up to 500 characters. sent() when it was stored.
KitBottomSheet {
    id: sheet
    property var port: AppContext.settingsPort
    property bool withComment: false
    readonly property alias viewModel: vm
    signal sent()

    title: L10n.s.settingsFeedbackTitle
    height: Math.min(maxHeight, content.implicitHeight + 52)
    sheetModel: vm
    onAboutToShow: {
        titleField.text = ""
        comment.text = ""
        titleField.reset()
    }
    // Forgotten once the focus is in: the sheet taking it on the way in is no user leaving the title.
    onOpened: { titleField.input.forceActiveFocus(); titleField.reset() }

    FeedbackViewModel {
        id: vm
        port: sheet.port
        withComment: sheet.withComment
        onSent: { sheet.sent(); sheet.close() }
    }
    function submit() {
        if (!titleField.validate()) return
        vm.send(titleField.text, comment.text)
    }

    contentItem: Flickable {
        contentHeight: content.implicitHeight + 52
        clip: true
        boundsBehavior: Flickable.StopAtBounds
        Column {
            id: content
            x: 20
            y: 28
            width: parent.width - 40
            spacing: 14
            KitText {
                text: sheet.title
                textStyle: sheet.theme.text.headlineSmall
                Accessible.role: Accessible.Heading
            }
            KitText {
                width: parent.width
                wrapMode: Text.WordWrap
                text: L10n.s.settingsFeedbackLine
                textStyle: sheet.theme.text.bodyMedium.withColor(sheet.theme.colors.textMuted)
            }
            LabeledTextField {
                id: titleField
                objectName: "feedbackTitleField"
                width: parent.width
                label: L10n.s.settingsFeedbackTitleLabel
                hint: vm.titleHint
                validator: function(text) { return vm.validateTitle(text) }
                onSubmitted: if (!sheet.withComment) sheet.submit()
            }
            Column {
                visible: sheet.withComment
                width: parent.width
                spacing: 6
                KitText {
                    text: L10n.s.settingsFeedbackCommentLabel
                    textStyle: sheet.theme.text.labelSmall.withColor(sheet.theme.colors.textMuted)
                }
                Rectangle {
                    width: parent.width
                    height: Math.max(3, Math.min(5, comment.lineCount)) * comment.font.pixelSize * 1.5 + 24
                    radius: 12
                    color: sheet.theme.colors.surface
                    border.color: comment.activeFocus ? sheet.theme.colors.brand : sheet.theme.colors.border
                    TextEdit {
                        id: comment
                        objectName: "feedbackCommentField"
                        x: 12
                        y: 12
                        width: parent.width - 24
                        height: parent.height - 24
                        clip: true
                        wrapMode: TextEdit.Wrap
                        textFormat: TextEdit.PlainText
                        font: sheet.theme.text.bodyMedium.font
                        color: sheet.theme.colors.textPrimary
                        Accessible.role: Accessible.EditableText
                        Accessible.name: L10n.s.settingsFeedbackCommentLabel
                        Accessible.multiLine: true
                        // A stop of the Tab key, which leaves it (not typed in it).
                        activeFocusOnTab: true
                        Keys.onTabPressed: (event) => nextItemInFocusChain(true).forceActiveFocus(Qt.TabFocusReason)
                        Keys.onBacktabPressed: (event) => nextItemInFocusChain(false).forceActiveFocus(Qt.BacktabFocusReason)
                        // Held to the limit as it is typed.
                        onTextChanged: {
                            const limited = vm.limitComment(text)
                            if (limited !== text) {
                                text = limited
                                cursorPosition = text.length
                            }
                        }
                        KitText {
                            visible: comment.text === ""
                            width: parent.width
                            wrapMode: Text.WordWrap
                            text: L10n.s.settingsFeedbackCommentHint
                            textStyle: sheet.theme.text.bodyMedium.withColor(sheet.theme.colors.textFaint)
                            Accessible.ignored: true
                        }
                    }
                }
                KitText {
                    objectName: "feedbackCounter"
                    anchors.right: parent.right
                    text: vm.counter(comment.text)
                    textStyle: sheet.theme.mono(sheet.theme.colors.textMuted, 11)
                }
            }
            StatusCard {
                objectName: "feedbackErrorCard"
                visible: vm.errorMessage !== ""
                width: parent.width
                tone: "caution"
                icon: String.fromCodePoint(0xE0F9)
                title: L10n.s.settingsFeedbackErrorTitle
                body: vm.errorMessage
            }
            PulsePrimaryButton {
                objectName: "feedbackSend"
                width: parent.width
                buttonHeight: 54
                label: L10n.s.settingsFeedbackSend
                leadingIcon: String.fromCodePoint(0xE152)
                busy: vm.busy
                pressAction: function() { sheet.submit() }
            }
        }
    }
}
