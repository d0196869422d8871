import QtQuick
import Murvello

// A short question and its link, centred, wrapping when narrow.
Item {
    id: line
    property var theme: Design.theme
    property string text
    property string linkLabel
    property real fontSize: 13
    property var linkAction: null
    property string linkName

    width: parent ? parent.width : 320
    implicitHeight: flow.implicitHeight

    Flow {
        id: flow
        readonly property real natural: question.implicitWidth + link.implicitWidth
        width: Math.min(line.width, natural + 1)
        anchors.horizontalCenter: parent.horizontalCenter
        KitText {
            id: question
            text: line.text
            textStyle: line.theme.text.bodyMedium.withSize(line.fontSize).withColor(line.theme.colors.textMuted)
        }
        AuthInlineLink {
            id: link
            objectName: line.linkName
            theme: line.theme
            label: line.linkLabel
            fontSize: line.fontSize
            fontWeight: 800
            pressAction: line.linkAction
        }
    }
}
