import QtQuick
import Murvello

// The offer of a newer build. It shows only while a release is available and
// the installer has not reported its availability; this platform's installer
// reports at once that it cannot install, so here the card stays empty.
Item {
    id: card
    property var theme: Design.theme
    property var port: typeof settingsPort !== "undefined" ? settingsPort : null
    readonly property bool shown: port !== null && port.updateCardShown
    implicitHeight: shown ? 0 : 0
}
