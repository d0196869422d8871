import QtQuick
import Murvello

// The breathing progress ring: a ring swept by the progress around a core disc
// that breathes (scale 0.985 to 1.015 over 4 s each way) unless motion is reduced.
Item {
    id: core
    property var theme: Design.theme
    property real size: 150
    property real progress: 0
    property real strokeWidth: 6
    property real coreFraction: 0.92
    property color coreColor: theme.colors.surface
    property color trackColor: theme.colors.surfaceSunken
    property bool breathing: false
    default property alias content: disc.data

    property real breath: 0
    readonly property bool breathes: breathing && !Design.reduceMotion

    implicitWidth: size
    implicitHeight: size

    onBreathesChanged: {
        if (!breathes) { breathAnimation.stop(); breath = 0 }
        else breathAnimation.restart()
    }
    Component.onCompleted: if (breathes) breathAnimation.start()

    SequentialAnimation {
        id: breathAnimation
        loops: Animation.Infinite
        NumberAnimation { target: core; property: "breath"; from: 0; to: 1; duration: 4000 }
        NumberAnimation { target: core; property: "breath"; from: 1; to: 0; duration: 4000 }
    }

    PulseRing {
        anchors.centerIn: parent
        width: core.size
        height: core.size
        progress: core.progress
        strokeWidth: core.strokeWidth
        trackColor: core.trackColor
        startColor: core.theme.colors.pulseStart
        endColor: core.theme.colors.pulseEnd
        accentColor: core.theme.colors.pulseAccent
    }

    Rectangle {
        id: disc
        objectName: "coreDisc"
        anchors.centerIn: parent
        width: core.size * core.coreFraction
        height: width
        radius: width / 2
        color: core.coreColor
        scale: 0.985 + 0.03 * core.breath
    }
}
