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
    // The data handed to the data delegate.
    readonly property var data: value ? value.data : undefined

    readonly property string phase: {
        if (!value) return "loading"
        if (value.hasData) return "data"
        if (value.error !== undefined && value.error !== null) return "error"
        return "loading"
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
        sourceComponent: section.phase === "data" ? section.dataDelegate
                         : section.phase === "error" ? failure : section.loadingDelegate
    }
}
