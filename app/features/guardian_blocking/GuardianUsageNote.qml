import QtQuick
import Murvello

// The usage note of a child's device in the app sheet: whether its usage
// access lets the daily limit be measured.
PulseNote {
    objectName: "guardianUsageNote"
    property var subject: null
    icon: Icons.info
    tone: subject ? subject.usageNoteTone() : "neutral"
    text: subject ? (L10n.s, subject.usageNoteText()) : ""
}
