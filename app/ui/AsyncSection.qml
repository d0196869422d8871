import QtQuick
import Murvello

// The three-way view of a loading value: loading, data or error. While a value
// reloads after it had data or an error, the previous state stays on screen.
// value: { loading: bool, hasData: bool, data: any, error: any }
Item {
    id: section
    property var theme: Design.theme
    property var value: ({ loading: true, hasData: false })
    property Component dataDelegate
    property Component loadingDelegate
    property var retryAction: null
    // The current data, for the data delegate to read.
    readonly property var valueData: value ? value.data : undefined

    // An AsyncPhase member.
    readonly property int phase: {
        if (!value) return AsyncPhase.Loading
        if (value.hasData) return AsyncPhase.Data
        if (value.error !== undefined && value.error !== null) return AsyncPhase.Error
        return AsyncPhase.Loading
    }

    implicitHeight: loader.implicitHeight
    implicitWidth: loader.implicitWidth

    Component {
        id: failure
        LoadFailure { theme: section.theme; retryAction: section.retryAction }
    }

    Loader {
        id: loader
        width: section.width
        sourceComponent: section.phase === AsyncPhase.Data ? section.dataDelegate
                         : section.phase === AsyncPhase.Error ? failure : section.loadingDelegate
    }
}
