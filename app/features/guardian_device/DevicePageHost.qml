import QtQuick
import Murvello

// A page opened by the device screen (the PIN page, the parental rules page)
// on the kit's page host. `answered` carries which page it was and what its
// `closed` signal gave ("" when it had none or was left another way) once
// the host has closed.
KitPageHost {
    id: host
    appRouter: AppContext.appRouter
    // What is open: "pin" or "page".
    property string kind: ""
    signal answered(string kind, string answer)

    function openKind(what, url, properties) {
        kind = what
        openPage(url, properties)
    }

    onPageClosed: (value) => {
        const what = kind
        kind = ""
        answered(what, value)
    }
}
