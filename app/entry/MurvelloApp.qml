import QtQuick
import Murvello

// The root screen: the title bar above every page, then the app-wide layers,
// then the routed page (an empty box until the router produces one).
Rectangle {
    id: root
    objectName: "murvelloApp"
    color: Design.theme.colors.background
    Behavior on color { ColorAnimation { duration: Design.motion(200); easing.type: Easing.Linear } }

    Column {
        id: layers
        anchors.fill: parent

        PulseTitleBar {
            id: titleBar
            width: parent.width
        }

        StorageEphemeralNotice {
            id: storageNotice
            width: parent.width
            shown: AppContext.appShell.storageEphemeral || AppContext.appShell.storageDamaged
                   || AppContext.appShell.storageReadOnly
            damaged: AppContext.appShell.storageDamaged && !AppContext.appShell.storageEphemeral
            readOnly: AppContext.appShell.storageReadOnly && !AppContext.appShell.storageEphemeral
        }

        KitText {
            id: pendingNotice
            objectName: "pendingServicesNotice"
            width: parent.width
            visible: AppContext.appShell.pendingList.length > 0
            leftPadding: 16
            rightPadding: 16
            topPadding: 6
            bottomPadding: 6
            textStyle: Design.theme.text.labelSmall
            color: Design.theme.colors.textSubtle
            wrapMode: Text.WordWrap
            lineHeightMode: Text.ProportionalHeight
            lineHeight: 1.0
            text: visible ? L10n.format("appPendingServices", [AppContext.appShell.pendingList]) : ""
        }

        AppRouterView {
            id: page
            objectName: "routedPage"
            width: parent.width
            height: layers.height - titleBar.height - storageNotice.height
                    - (pendingNotice.visible ? pendingNotice.height : 0)
            router: AppContext.appRouter
        }
    }

    // Over every page: the shield and the pages the app-wide layers open.
    RootPageLayer {
        // Under the title bar: a shield keeps the window's own controls.
        anchors { fill: parent; topMargin: titleBar.height }
        navigator: AppContext.rootNavigator
        router: AppContext.appRouter
    }

    WindowResizeFrame {}

    // The window's snack bar: a page may close before its message has shown.
    KitSnackBar {
        objectName: "appSnackBar"
        messenger: AppContext.blocking ? AppContext.blocking.messenger : null
    }
}
