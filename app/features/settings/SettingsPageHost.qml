import QtQuick
import Murvello

// The settings screens' pushed pages (the PIN screen, the account deletion
// page): the kit's page host, given the app's router.
KitPageHost {
    appRouter: AppContext.appRouter
}
