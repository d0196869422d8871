/*
 * Requests invite codes through the port and keeps the latest one for display, for both the full
 * screen and the sheet, told apart by sheet_. Both generate calls pass through run into
 * requestAsync, which stores invite_ and existingName_ together once the request succeeds. The
 * labels, the expiry texts and the pair-again rows are derived from those fields. Port, member,
 * mode, language and operation changes end in changed, which also refills the pair-again rows.
 */
#include "features/family/invite_view_model.h"

#include <QClipboard>
#include <QGuiApplication>

#include "core/contracts/family_repository.h"
#include "features/family/family_logic.h"
#include "l10n/l10n.h"
#include "features/presentation/domain_formatters.h"
#include "util/detached.h"

namespace murvello::family {

InviteViewModel::InviteViewModel(QObject* parent)
    : QObject(parent),
      pairAgain_(new ValueRowsModel({QStringLiteral("memberId"), QStringLiteral("name"), QStringLiteral("label")},
                                    QStringLiteral("memberId"), this)) {
    connect(this, &InviteViewModel::changed, this, [this] { pairAgain_->replace(pairAgainRows()); });
    connect(l10n::L10n::instance(), &l10n::L10n::languageChanged, this, &InviteViewModel::changed);
}

InviteViewModel::~InviteViewModel() { disconnect(membersChanged_); }

void InviteViewModel::setPort(guardian::GuardianPort* port) {
    if (port_ == port) return;
    disconnect(membersChanged_);
    members_.reset();
    port_ = port;
    if (port_) {
        members_ = port_->familyMembers();
        membersChanged_ = connect(members_.get(), &guardian::HolderSignals::changed, this, &InviteViewModel::changed);
    }
    emit changed();
}

void InviteViewModel::setSheet(bool sheet) {
    if (sheet_ == sheet) return;
    sheet_ = sheet;
    emit changed();
}

QString InviteViewModel::codeSemantics() const { return texts().format("familyCodeSemantics", {code()}); }

QVariant InviteViewModel::expiresAt() const {
    if (!invite_ || !invite_->expiresAt) return {};
    return *invite_->expiresAt;
}

QString InviteViewModel::validUntil() const {
    if (!invite_ || !invite_->expiresAt) return {};
    return texts().format("familyValidUntil", {ui::formatDateTime(texts(), invite_->expiresAt->toLocalTime())});
}

// After a code is issued the sheet offers to close, while the screen offers another code. Before
// that both show the same generate label.
QString InviteViewModel::buttonLabel() const {
    if (sheet_) return texts().text(invite_ ? "familySheetClose" : "familyGenerateCode");
    return texts().text(invite_ ? "familyGenerateAnother" : "familyGenerateCode");
}

QString InviteViewModel::existingText() const {
    if (!sheet_ || existingName_.isEmpty()) return {};
    return texts().format("familySheetExisting", {existingName_});
}

QVariantList InviteViewModel::pairAgainRows() const {
    QVariantList rows;
    // Once a code shows, the list is no longer offered.
    if (!sheet_ || invite_ || !members_ || !members_->value()) return rows;
    for (const auto& m : guardian::pairAgainMembersOf(*members_->value())) {
        rows.append(QVariantMap{{QStringLiteral("memberId"), m.id},
                                {QStringLiteral("name"), m.displayName},
                                {QStringLiteral("label"), texts().format("familyPairAgainButton", {m.displayName})}});
    }
    return rows;
}

QString InviteViewModel::validateName(const QString& name) const {
    if (!name.trimmed().isEmpty()) return {};
    return texts().text(sheet_ ? "familySheetNameRequired" : "familyInviteNameRequired");
}

// No member id marks a new person, and the empty existing name clears the one left by an earlier
// generateFor.
void InviteViewModel::generate(const QString& name) { run(name.trimmed(), std::nullopt, QString()); }

// The name travels twice: for the request, and as the existing name. After success with "Ana", the
// sheet hides the name field and shows the existing-member text with "Ana".
void InviteViewModel::generateFor(const QString& memberId, const QString& name) { run(name, memberId, name); }

void InviteViewModel::run(QString name, std::optional<QString> memberId, QString existingName) {
    detached(requestAsync(std::move(name), std::move(memberId), std::move(existingName)), "invite");
}

// The arguments are taken by value because the coroutine can outlive the call that started it, and
// references could dangle across the co_await.
QCoro::Task<void> InviteViewModel::requestAsync(QString name, std::optional<QString> memberId, QString existingName) {
    // A second request while one is running is dropped, not queued.
    if (operation_.busy() || !port_) co_return;
    auto requesting = operation_.run(
        [this, name, memberId] { return port_->family()->createInvite(name.trimmed(), memberId); },
        [](std::exception_ptr failure) {
            return texts().format("familyInviteFailed", {family::failureTextOf(texts(), failure)});
        });
    auto outcome = co_await std::move(requesting);
    // On failure the earlier code and name stay as they were, and the page reads the message from
    // errorText.
    if (!outcome.succeeded()) co_return;
    invite_ = std::move(*outcome.value);
    existingName_ = existingName;
    // The code is stored only after the operation has ended, so it needs a signal of its own.
    emit changed();
}

void InviteViewModel::copy() {
    if (!invite_) return;
    // The clipboard takes the text at once; the message follows while the
    // screen or sheet is still there, which it is while this object lives.
    if (auto* clipboard = QGuiApplication::clipboard()) clipboard->setText(invite_->code);
    emit message(texts().text("familyCodeCopied"));
}

}  // namespace murvello::family
