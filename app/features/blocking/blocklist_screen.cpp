/*
 * Keeps which blocking pane is chosen and hands QML the subject and messenger of the current
 * services object.
 */
#include "features/blocking/blocklist_screen.h"

#include <QVariantMap>

#include "design/icons.h"
#include "l10n/l10n.h"

namespace murvello {

BlocklistScreenViewModel::BlocklistScreenViewModel(QObject* parent) : QObject(parent) {
    connect(l10n::L10n::instance(), &l10n::L10n::languageChanged, this, &BlocklistScreenViewModel::textsChanged);
}

void BlocklistScreenViewModel::setServices(BlockingServices* services) {
    if (services_ == services) return;
    // subject and messenger are read through services_ and share servicesChanged, so this one
    // signal refreshes all three.
    services_ = services;
    emit servicesChanged();
}

QString BlocklistScreenViewModel::title() const { return texts().text("blockingTitle"); }

QVariantList BlocklistScreenViewModel::tabs() const {
    const auto option = [](const char* key, char16_t icon) {
        return QVariantMap{{QStringLiteral("label"), texts().text(key)}, {QStringLiteral("icon"), icons::glyph(icon)}};
    };
    return {option("blockingTabApps", icons::layers), option("blockingTabSites", icons::globe),
            option("blockingTabModes", icons::moon)};
}

void BlocklistScreenViewModel::select(int index) {
    // Valid indexes are 0 to 2. Choosing the current tab again emits nothing, which keeps a
    // two-way binding from echoing.
    if (index < 0 || index >= kTabs || index == selected_) return;
    selected_ = index;
    emit selectedTabChanged();
}

}  // namespace murvello
