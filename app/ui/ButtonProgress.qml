import QtQuick
import Murvello

// The small spinner of busy buttons: 16 by 16, a 2-wide arc in textBody.
PulseRing {
    id: spinner
    property var theme: Design.theme
    width: 16
    height: 16
    progress: 0.75
    strokeWidth: 2
    trackColor: "transparent"
    startColor: theme.colors.textBody
    endColor: theme.colors.textBody
    accentColor: theme.colors.textBody
    Accessible.role: Accessible.Animation

    RotationAnimator on rotation {
        from: 0
        to: 360
        duration: 1000
        loops: Animation.Infinite
        running: spinner.visible && !Design.reduceMotion
    }
}
