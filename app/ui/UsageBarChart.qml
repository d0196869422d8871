import QtQuick
import Murvello

// Screen time as bars (one per value, scaled to max), a baseline, the meaning of
// a full bar at the top right and optional tick labels under chosen bars.
// Assistive technology reads the chart as one labelled element.
Item {
    id: chart
    property var theme: Design.theme
    property var values: []
    property real max: 0
    property string semanticLabel
    // Objects with index (the bar under which the label starts) and label.
    property var ticks: []
    property string maxLabel
    property real barAreaHeight: 110

    readonly property var layout: KitCards.usageChart(values || [], max, width, barAreaHeight, ticks || [])
    readonly property bool hasTicks: ticks !== undefined && ticks !== null && ticks.length > 0
    readonly property real tickRowHeight: Math.round(theme.monoKicker.lineHeight)

    implicitWidth: 320
    implicitHeight: barAreaHeight + (hasTicks ? 6 + tickRowHeight : 0)
    Accessible.role: Accessible.Chart
    Accessible.name: semanticLabel

    Item {
        id: barArea
        objectName: "usage-chart-bar-area"
        width: chart.width
        height: chart.barAreaHeight
        Accessible.ignored: true

        Repeater {
            model: chart.layout.bars
            Item {
                objectName: "usage-chart-bar-" + index
                x: modelData.x
                y: barArea.height - modelData.height
                width: modelData.width
                height: modelData.height
                visible: modelData.height > 0 && modelData.width > 0
                clip: true
                Accessible.ignored: true
                // Rounded at the top only: the bottom corners fall below the clip.
                Rectangle {
                    width: parent.width
                    height: parent.height + 4
                    radius: 4
                    gradient: Gradient {
                        GradientStop { position: 0; color: chart.theme.colors.pulseStart }
                        GradientStop { position: 1; color: chart.theme.colors.pulseEnd }
                    }
                }
            }
        }

        Rectangle {
            objectName: "usage-chart-baseline"
            y: barArea.height - 1
            width: barArea.width
            height: 1
            color: chart.theme.colors.border
        }

        KitText {
            objectName: "usage-chart-max-label"
            anchors.right: parent.right
            anchors.top: parent.top
            text: chart.maxLabel
            textStyle: chart.theme.monoKicker
            Accessible.ignored: true
        }
    }

    Item {
        objectName: "usage-chart-ticks"
        visible: chart.hasTicks
        y: chart.barAreaHeight + 6
        width: chart.width
        height: chart.tickRowHeight
        Accessible.ignored: true
        Repeater {
            model: chart.hasTicks ? chart.layout.ticks : []
            KitText {
                objectName: "usage-chart-tick-" + index
                x: modelData.x
                height: chart.tickRowHeight
                text: modelData.label
                wrapMode: Text.NoWrap
                textStyle: chart.theme.monoKicker
                Accessible.ignored: true
            }
        }
    }
}
