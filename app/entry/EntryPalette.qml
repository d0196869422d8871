import QtQuick

// The few light-theme tokens the start-up screens draw with, until they are
// read from the component kit's theme.
QtObject {
    readonly property color background: "#FFFFFFFF"
    readonly property color border: "#FFE9E9EC"
    readonly property color surfaceAlt: "#FFF7F7F8"
    readonly property color textPrimary: "#FF0A0A0B"
    readonly property color textSubtle: "#FF78787F"
    readonly property color critical: "#FFDC2626"
    readonly property color criticalContent: "#FFFFFFFF"
    readonly property color cautionSoft: "#14D97706"
    readonly property color cautionText: "#FFB45309"
    readonly property string fontFamily: "Manrope"
}
