import QtQuick
import Murvello

// How today's tasks stand: done of due, a bar, and the line of what they earned.
PulseWashCard {
    id: card
    objectName: "tasks-today-card"
    property var viewModel
    radius: 20
    padding: 16

    Column {
        width: parent.width
        spacing: 0
        Item {
            width: parent.width
            height: Math.max(todayTitle.implicitHeight, count.implicitHeight)
            KitText {
                id: todayTitle
                text: L10n.s.tasksToday
                textStyle: card.theme.text.titleMedium.withSize(16)
            }
            KitText {
                id: count
                objectName: "tasksDoneOfDue"
                anchors.right: parent.right
                anchors.verticalCenter: parent.verticalCenter
                text: card.viewModel.doneOfDue
                textStyle: card.theme.mono(card.theme.colors.brand, 13).withWeight(600)
            }
        }
        Item { width: 1; height: 12 }
        PulseProgressBar {
            width: parent.width
            value: card.viewModel.progress
            barHeight: 6
            trackColor: card.theme.withAlpha(card.theme.colors.textPrimary, 0.07)
            semanticsLabel: card.viewModel.doneOfDue
        }
        Item { width: 1; height: 10 }
        KitText {
            objectName: "tasksTodayLine"
            width: parent.width
            wrapMode: Text.WordWrap
            text: card.viewModel.todayLine
            textStyle: card.theme.text.bodySmall.withColor(card.theme.colors.textMuted)
        }
    }
}
