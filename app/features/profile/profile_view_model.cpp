/*
 * Turns what a SettingsPort reports about the account, credit, update, theme and version into
 * strings for the Profile screen. The getters read the port afresh, so the single changed signal
 * is enough to refresh the whole screen; a new port, the port's own signal, a language switch and
 * markSent raise it. Without a port the getters fall back to neutral values. Input flows the other
 * way through selectTheme, which hands the choice to the port as a detached task.
 */
#include "features/profile/profile_view_model.h"

#include <QDebug>

#include "util/detached.h"
#include "features/settings/settings_presentation.h"
#include "l10n/l10n.h"

namespace murvello {

QString profileTitleOf(const AccountProfile& account) {
    const QString name = account.displayName.value_or(QString()).trimmed();
    return name.isEmpty() ? account.email : name;
}

ProfileViewModel::ProfileViewModel(QObject* parent) : QObject(parent) {
    // The getters return translated text, so a language switch must count as a change even when
    // the port's data stays the same.
    connect(l10n::L10n::instance(), &l10n::L10n::languageChanged, this, &ProfileViewModel::changed);
}

void ProfileViewModel::setPort(SettingsPort* port) {
    if (port == port_) return;
    // The old port is cut off before the swap; otherwise its later signals would still refresh
    // this screen.
    if (port_) disconnect(port_, nullptr, this, nullptr);
    port_ = port;
    if (port_) connect(port_, &SettingsPort::changed, this, &ProfileViewModel::changed);
    emit changed();
}

// Guards the dereference of account() in the title, badge and e-mail getters.
bool ProfileViewModel::hasAccount() const { return port_ && port_->account().has_value(); }

QString ProfileViewModel::headerTitle() const {
    if (!hasAccount()) return texts().text("profileThisDevice");
    return profileTitleOf(*port_->account());
}

QString ProfileViewModel::badge() const {
    if (!hasAccount()) return {};
    const QString letter = settings::firstGraphemeUpper(profileTitleOf(*port_->account()));
    // The title, and so its first letter, is empty when both the display name and the e-mail are.
    return letter.isEmpty() ? texts().text("profileNoTitleBadge") : letter;
}

QString ProfileViewModel::emailLine() const {
    if (!hasAccount()) return {};
    const AccountProfile account = *port_->account();
    // With a display name of two spaces the title falls back to the e-mail, so this line is empty
    // and the address shows once.
    return account.email == profileTitleOf(account) ? QString() : account.email;
}

QString ProfileViewModel::creditLabel() const {
    return texts().format("profileCreditPill", {QString::number(port_ ? port_->balanceMinutes() : 0)});
}

QString ProfileViewModel::creditSemantics() const {
    return texts().format("profileCreditSemantics", {QString::number(port_ ? port_->balanceMinutes() : 0)});
}

bool ProfileViewModel::updateVisible() const { return port_ && port_->hasUpdate(); }

QString ProfileViewModel::updateDetail() const {
    const auto name = port_ ? port_->updateVersionName() : std::nullopt;
    return texts().format("profileUpdateDetail", {name.value_or(QStringLiteral("—"))});
}

bool ProfileViewModel::suggestionEnabled() const { return port_ && port_->signedIn(); }

QString ProfileViewModel::suggestionDetail() const {
    if (!suggestionEnabled()) return texts().text("profileSuggestionSignedOut");
    return texts().text(sent_ ? "profileSuggestionSent" : "profileSuggestionSignedIn");
}

QString ProfileViewModel::themeMode() const { return port_ ? toName(port_->themeMode()) : QStringLiteral("system"); }

QString ProfileViewModel::modeDetail() const {
    const ThemeMode mode = port_ ? port_->themeMode() : ThemeMode::system;
    switch (mode) {
    case ThemeMode::light: return texts().text("profileModeLight");
    case ThemeMode::dark: return texts().text("profileModeDark");
    case ThemeMode::system: break;
    }
    return texts().text("profileModeSystem");
}

QString ProfileViewModel::versionLine() const {
    return settings::versionLine(texts(), port_ ? port_->appVersion() : std::nullopt);
}

void ProfileViewModel::selectTheme(const QString& mode) {
    if (!port_) return;
    for (ThemeMode candidate : {ThemeMode::system, ThemeMode::light, ThemeMode::dark}) {
        // A name that matches no candidate starts nothing and leaves the theme as it is.
        if (toName(candidate) == mode) detached(port_->selectTheme(candidate), "profile theme");
    }
}

void ProfileViewModel::markSent() {
    sent_ = true;
    emit changed();
}

}  // namespace murvello
