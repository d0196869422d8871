/*
 * Builds the mode cards of one subject from its rule set and sends a switched card back as a save.
 * bind takes the subject's controller and listens to it; refresh, run on its state changes and on
 * a language change, derives the whole card list anew and hands it to ModeCardsModel::replace. The
 * model keeps one avatar list per mode id beside its rows, and replace keeps the two in step.
 * setEnabledAsync writes through the controller and leaves the cards alone; they follow with the
 * next refresh.
 */
#include "features/modes/modes_pane.h"

#include <QSet>

#include "core/repositories/rule_set_controller.h"
#include "util/detached.h"
#include "features/modes/modes_logic.h"
#include "l10n/l10n.h"
#include "features/presentation/domain_formatters.h"

namespace murvello {
namespace {

constexpr std::size_t shownAvatars = 3;

// Relies on letters and identifiers having the same length and order, which modeAvatarsOf ensures
// by appending to both in each step.
std::vector<ValueRow> avatarRowsOf(const ModeAvatars& avatars) {
    std::vector<ValueRow> rows;
    for (qsizetype i = 0; i < avatars.identifiers.size(); ++i) {
        rows.push_back({avatars.identifiers.at(i), QVariantMap{{QStringLiteral("label"), avatars.letters.at(i)},
                                                               {QStringLiteral("identifier"), avatars.identifiers.at(i)}}});
    }
    return rows;
}

}  // namespace

// Five apps give three avatars and "+2"; exactly three give three avatars and an empty more.
ModeAvatars modeAvatarsOf(const std::vector<AppTarget>& apps) {
    ModeAvatars avatars;
    for (std::size_t i = 0; i < apps.size() && i < shownAvatars; ++i) {
        const AppTarget& app = apps[i];
        // A label of nothing but spaces counts as none, so the avatar falls back to the
        // identifier; a usable label is passed on untrimmed.
        const bool labelled = app.label && !app.label->trimmed().isEmpty();
        avatars.letters.append(labelled ? *app.label : app.identifier);
        avatars.identifiers.append(app.identifier);
    }
    if (apps.size() > shownAvatars) avatars.more = QStringLiteral("+%1").arg(apps.size() - shownAvatars);
    return avatars;
}

ModeCardsModel::ModeCardsModel(QObject* parent) : KeyedRows(parent) {
    // count has no storage of its own, so its notification is tied to the model signals after
    // which the number of rows can differ.
    connect(this, &QAbstractItemModel::rowsInserted, this, &ModeCardsModel::countChanged);
    connect(this, &QAbstractItemModel::rowsRemoved, this, &ModeCardsModel::countChanged);
    connect(this, &QAbstractItemModel::modelReset, this, &ModeCardsModel::countChanged);
}

QVariant ModeCardsModel::data(const QModelIndex& index, int role) const {
    const ModeCardEntry* entry = entryAt(index);
    if (!entry) return {};
    switch (role) {
        case ModeIdRole: return entry->modeId;
        case NameRole: return entry->name;
        case SummaryRole: return entry->summary;
        case EnabledRole: return entry->enabled;
        case SwitchLabelRole: return entry->switchLabel;
        // The role hands out the list model itself, which stays the same object while the mode
        // exists. New avatars therefore reach a card through that model's own rows. An id without
        // a list gives a null pointer.
        case AvatarsRole: return QVariant::fromValue<QObject*>(avatars_.value(entry->modeId));
        case MoreRole: return entry->more;
        default: return {};
    }
}

QHash<int, QByteArray> ModeCardsModel::roleNames() const {
    return {{ModeIdRole, "modeId"},
            {NameRole, "name"},
            {SummaryRole, "summary"},
            {EnabledRole, "enabled"},
            {SwitchLabelRole, "switchLabel"},
            {AvatarsRole, "avatars"},
            {MoreRole, "more"}};
}

void ModeCardsModel::replace(std::vector<ModeCardEntry> entries) {
    // A card shown for the first time finds its avatars already there.
    QSet<QString> kept;
    for (const ModeCardEntry& entry : entries) {
        // operator[] inserts a null pointer for a new id, and the reference lets the next line
        // fill that slot. It must not be used past this pass, since a later insertion may rehash
        // the table.
        ValueRowsModel*& avatars = avatars_[entry.modeId];
        if (!avatars) avatars = new ValueRowsModel({QStringLiteral("label"), QStringLiteral("identifier")}, this);
        avatars->replace(entry.avatars);
        kept.insert(entry.modeId);
    }
    // The rows change between the two loops: new lists exist before their rows appear, and old
    // lists go after their rows have gone. The entries are moved away here, which is why the ids
    // were collected in kept first.
    replaceEntries(std::move(entries));
    for (auto it = avatars_.begin(); it != avatars_.end();) {
        if (kept.contains(it.key())) {
            ++it;
        } else {
            // Its card's delegate may still be on its way out.
            it.value()->deleteLater();
            // erase returns the following element, so this branch must not advance the iterator as
            // well.
            it = avatars_.erase(it);
        }
    }
}

ModesPaneViewModel::ModesPaneViewModel(QObject* parent) : BlockingEditorBase(parent), cards_(new ModeCardsModel(this)) {
    // Summaries and switch labels are stored in the rows as finished text, so a new language needs
    // them built again.
    connect(l10n::L10n::instance(), &l10n::L10n::languageChanged, this, &ModesPaneViewModel::refresh);
}

void ModesPaneViewModel::bind() {
    // The old connections go before the controller is released: others may still hold it, and its
    // changes would otherwise go on refreshing this pane for the former subject.
    for (const auto& connection : connections_) disconnect(connection);
    connections_.clear();
    controller_.reset();
    emit bound();
    if (services_ && subject_) {
        controller_ = services_->ruleSet(subject_->subject()->target());
        connections_.append(
            connect(controller_.get(), &RuleSetController::stateChanged, this, &ModesPaneViewModel::refresh));
    }
    // Also needed without services or a subject: it then empties the cards left from the previous
    // binding, and loading() is true.
    refresh();
}

bool ModesPaneViewModel::loading() const { return !controller_ || !controller_->hasDocument(); }

QString ModesPaneViewModel::kicker() const {
    return subject_ ? subject_->subject()->modesKicker(texts()) : QString();
}

QString ModesPaneViewModel::note() const { return subject_ ? subject_->subject()->modesNote(texts()) : QString(); }

QString ModesPaneViewModel::editorLocation(const QString& modeId) const {
    if (!subject_) return {};
    return subject_->subject()->modeEditorLocation(modeId.isEmpty() ? std::nullopt : std::optional<QString>(modeId));
}

// Without a document the list stays empty and replace removes all cards. changed is emitted even
// if no card differs, because loading, kicker and note hang on it too.
void ModesPaneViewModel::refresh() {
    std::vector<ModeCardEntry> entries;
    if (controller_ && controller_->hasDocument()) {
        const RuleSetDocument& document = *controller_->document();
        for (const ModeDefinition& mode : document.modes) {
            const std::vector<AppTarget> apps = modeApps(document, mode.id);
            const ModeAvatars avatars = modeAvatarsOf(apps);
            entries.push_back({mode.id, mode.name,
                               presentation::modeSummary(texts(), mode, static_cast<long long>(apps.size())), mode.enabled,
                               texts().format("modesSwitchLabel", {mode.name}), avatarRowsOf(avatars),
                               avatars.more});
        }
    }
    cards_->replace(std::move(entries));
    emit changed();
}

void ModesPaneViewModel::setEnabled(const QString& modeId, bool enabled) {
    detached(setEnabledAsync(modeId, enabled), "modes");
}

// The parameters are taken by value because the coroutine can outlive the caller's strings;
// setEnabled starts it detached and drops the result. It returns false with nothing saved when
// there is no document or subject, or when the mode is no longer in the set.
QCoro::Task<bool> ModesPaneViewModel::setEnabledAsync(QString modeId, bool enabled) {
    if (!controller_ || !controller_->hasDocument() || !subject_) co_return false;
    const auto mode = controller_->document()->modeById(modeId);
    if (!mode) co_return false;
    // The callbacks capture a weak pointer, so a pending save does not itself keep the controller
    // alive.
    std::weak_ptr<RuleSetController> weak = controller_;
    // A copy, so the save does not depend on the document staying in place while it runs. Id, name
    // and schedule go back as they were at the switch; just enabled is new.
    const ModeDefinition current = *mode;
    auto saving = saveForSubject(messenger_, subject_->subject(), [weak, current, enabled] {
        return onOpenRuleSet(weak, [current, enabled](RuleSetController& open) {
            return open.saveMode(enabled, current.id, current.name, current.schedule);
        });
    });
    const bool done = co_await std::move(saving);
    co_return done;
}

}  // namespace murvello
