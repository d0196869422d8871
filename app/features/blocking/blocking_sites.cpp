/*
 * Turns a subject's blocking rules and the available category lists into the rows and notes of an
 * editor, and sends edits back to that subject's rule set. bind takes holders from services_ for
 * the current subject and connects their change signals to refresh, which rebuilds both row models
 * and then emits changed. Most notes are computed on demand from those holders and the last sync
 * report, so they are read again after that signal. An edit goes through saveForSubject to a
 * weakly held controller, and the rows follow when the summary changes. The free functions at the
 * top reduce typed text to a host and turn failure records into sentences.
 */
#include "features/blocking/blocking_sites.h"

#include <QDebug>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

#include <algorithm>

#include "core/rule_engine/host_names.h"
#include "core/blocklists/blocklist_errors.h"
#include "core/repositories/rule_set_controller.h"
#include "util/detached.h"
#include "design/icons.h"
#include "l10n/l10n.h"
#include "ui/compact_number.h"
#include "features/presentation/domain_formatters.h"

namespace murvello {

std::optional<QString> hostFromInput(const QString& text) {
    QString rest = asciiLower(text.trimmed());
    static const QRegularExpression scheme(QStringLiteral("^[a-z][a-z0-9+.-]*://"));
    rest.remove(scheme);
    const qsizetype cut = rest.indexOf(QRegularExpression(QStringLiteral("[/?#]")));
    if (cut >= 0) rest.truncate(cut);
    if (rest.startsWith(QLatin1String("*."))) rest = rest.mid(2);
    if (rest.startsWith(QLatin1String("www."))) rest = rest.mid(4);
    const QString host = normalizeHostname(rest);
    if (host.isEmpty() || !isValidDomainPattern(host)) return std::nullopt;
    return host;
}

// Compares whole patterns and does not look at parent domains: with "*.example.com" in the list,
// "example.com" counts as listed but "a.example.com" does not. The host must already be in the
// form hostFromInput returns, since only the stored patterns are normalized here.
bool isAlreadyListed(const KeyedRules& domainRules, const QString& host) {
    const QString wide = QStringLiteral("*.") + host;
    return std::any_of(domainRules.begin(), domainRules.end(), [&](const auto& entry) {
        const QString pattern = normalizeHostname(entry.first);
        return pattern == host || pattern == wide;
    });
}

// Builds the text in two layers: the switch picks the cause, and the last line wraps it in the
// general notice. A catalog that is not configured skips the wrapper and returns its own complete
// text.
QString catalogFailureText(const l10n::AppLocalizations& texts, const CatalogFailure& failure) {
    // Some causes put the host in their sentence, so a failure that carries none gets a generic
    // wording for the server instead of a gap.
    const QString host = failure.host.isEmpty() ? texts.text("blockingCatalogServer") : failure.host;
    QString why;
    switch (failure.reason) {
    case CatalogFailure::Reason::notConfigured: return texts.text("blockingCatalogNotConfigured");
    case CatalogFailure::Reason::hostLookup: why = texts.format("blockingCatalogHostLookup", {host}); break;
    case CatalogFailure::Reason::noAnswer: why = texts.format("blockingCatalogNoAnswer", {host, failure.detail}); break;
    case CatalogFailure::Reason::httpStatus:
        why = texts.format("blockingCatalogHttp", {QString::number(failure.status)});
        break;
    case CatalogFailure::Reason::redirectRefused: why = texts.format("blockingCatalogRedirect", {failure.detail}); break;
    case CatalogFailure::Reason::badFormat: why = texts.text("blockingCatalogFormat"); break;
    case CatalogFailure::Reason::timeout: why = texts.text("blockingCatalogTimeout"); break;
    case CatalogFailure::Reason::unexpected: why = texts.format("blockingCatalogUnexpected", {failure.detail}); break;
    }
    return texts.format("blockingCatalogNotice", {why});
}

// Maps the recorded reason to one sentence. The values are passed to each format by position, so
// their order here has to agree with the placeholders of the text behind the key.
QString categoryFailureText(const l10n::AppLocalizations& texts, const CategoryFailure& failure) {
    using Reason = CategoryFailure::Reason;
    switch (failure.reason) {
    case Reason::integrity: return texts.format("blockingListIntegrity", {failure.category});
    case Reason::olderVersion:
        return texts.format("blockingListOlder", {failure.category, failure.offered, failure.installed});
    // The two values stand the other way round than for olderVersion: here the installed one comes
    // first, then the offered one.
    case Reason::shrank: return texts.format("blockingListShrank", {failure.category, failure.installed, failure.offered});
    case Reason::noConnection: return texts.format("blockingListNoConnection", {failure.detail});
    case Reason::stalled: return texts.text("blockingListStalled");
    case Reason::refusedDownload:
        // A status above zero means that an HTTP answer was recorded, so 404 is shown with its
        // number. With 0 the sentence about a refused redirect is used, which takes the detail
        // alone.
        return failure.status > 0
                   ? texts.format("blockingListRefusedHttp", {QString::number(failure.status), failure.detail})
                   : texts.format("blockingListRefusedRedirect", {failure.detail});
    case Reason::serviceRefused: {
        const QString& code = failure.code;
        // The general refusal is the default, and the codes tested below switch to a more specific
        // text. The three texts receive the same two values, so a code that is not recognised
        // still appears in the message.
        const char* key = "blockingListServiceRefused";
        if (code == QLatin1String("service_unavailable") || code == QLatin1String("pipe_unavailable") ||
            code == QLatin1String("service_stopped"))
            key = "blockingListServiceDown";
        else if (code == QLatin1String("checksum_mismatch"))
            key = "blockingListServiceDamaged";
        return texts.format(key, {code, failure.detail});
    }
    // Leaves the switch for the shared return at the end, which also covers a value outside the
    // enumerators.
    case Reason::unexpected: break;
    }
    return texts.format("blockingListUnexpected", {failure.detail});
}

// An index without an entry and an unknown role both give an invalid QVariant. The values come
// straight from the entry that refresh built, except the credit target, which is taken out of the
// rule's map and is an empty map when there is no rule.
QVariant CategoryRowsModel::data(const QModelIndex& index, int role) const {
    const CategoryRowEntry* entry = entryAt(index);
    if (!entry) return {};
    switch (role) {
        case CategoryRole: return entry->category;
        case NameRole: return entry->name;
        case SubtitleRole: return entry->subtitle;
        case GlyphRole: return entry->glyph;
        case SwitchLabelRole: return entry->switchLabel;
        case BlockedRole: return entry->blocked;
        case RuleIdRole: return entry->ruleId;
        case SpendRuleRole: return entry->spendRule;
        case CreditTargetRole: return entry->spendRule.value(QStringLiteral("target")).toMap();
        case FailedRole: return entry->failed;
        default: return {};
    }
}

// These names are what QML delegates bind to, so renaming one breaks its bindings without a
// compile error. A new role needs an entry here as well as a case in data.
QHash<int, QByteArray> CategoryRowsModel::roleNames() const {
    return {{CategoryRole, "category"}, {NameRole, "name"},           {SubtitleRole, "subtitle"}, {GlyphRole, "glyph"},
            {SwitchLabelRole, "switchLabel"}, {BlockedRole, "blocked"}, {RuleIdRole, "ruleId"},
            {SpendRuleRole, "spendRule"}, {CreditTargetRole, "creditTarget"}, {FailedRole, "failed"}};
}

QVariant AddressRowsModel::data(const QModelIndex& index, int role) const {
    const AddressRowEntry* entry = entryAt(index);
    if (!entry) return {};
    switch (role) {
        case PatternRole: return entry->pattern;
        case HostRole: return entry->host;
        case ExactRole: return entry->exact;
        case RuleIdRole: return entry->ruleId;
        // Both removal texts are composed at reading time and are not part of the entry. Comparing
        // entries therefore cannot reveal a change of language, which is why retranslate exists.
        case RemoveTipRole: return texts().format("blockingRemoveHost", {entry->host});
        case RemoveTitleRole: return texts().format("blockingRemoveHostTitle", {entry->host});
        case SpendRuleRole: return entry->spendRule;
        case CreditTargetRole: return entry->spendRule.value(QStringLiteral("target")).toMap();
        default: return {};
    }
}

QHash<int, QByteArray> AddressRowsModel::roleNames() const {
    return {{PatternRole, "pattern"}, {HostRole, "host"},           {ExactRole, "exact"},
            {RuleIdRole, "ruleId"},   {RemoveTipRole, "removeTip"}, {RemoveTitleRole, "removeTitle"},
            {SpendRuleRole, "spendRule"}, {CreditTargetRole, "creditTarget"}};
}

BlockingSitesViewModel::BlockingSitesViewModel(QObject* parent)
    : BlockingEditorBase(parent), categories_(new CategoryRowsModel(this)), addresses_(new AddressRowsModel(this)) {
    // Address rows need the explicit retranslate for their composed texts. Category rows store
    // finished texts, so refresh has to build them anew, and its changed signal makes the bound
    // notes be read again.
    connect(l10n::L10n::instance(), &l10n::L10n::languageChanged, this, [this] {
        addresses_->retranslate();
        refresh();
    });
}

std::shared_ptr<const BlockingSubject> BlockingSitesViewModel::subjectValue() const {
    return subject_ ? subject_->subject() : nullptr;
}

// Moves the view model to the current services and subject. Everything of the previous subject is
// dropped first, so that its holders can no longer trigger refresh and none of its state is mixed
// with the new one. Without services or a subject the holders stay null, and refresh then empties
// both lists.
void BlockingSitesViewModel::bind() {
    for (const auto& connection : connections_) disconnect(connection);
    connections_.clear();
    controller_.reset();
    summary_.reset();
    options_.reset();
    catalog_.reset();
    capabilities_.reset();
    enforcementState_.reset();
    reports_ = Subscription();
    // Emitted after the old holders are released and before new ones are taken, and also when
    // there turns out to be nothing to bind.
    emit bound();
    const auto subject = subjectValue();
    if (!services_ || !subject) return refresh();
    const RuleSetTarget target = subject->target();
    controller_ = services_->ruleSet(target);
    summary_ = services_->blockedSummary(target);
    options_ = services_->categoryOptions(target);
    catalog_ = services_->blocklistCatalog();
    // Read once per bind and kept, so the texts that depend on it change with the next bind and
    // not with a refresh.
    catalogConfigured_ = services_->blocklistCatalogConfigured();
    // Capabilities and enforcement state describe this device, so they are fetched for a personal
    // subject only. For other subjects both stay null, which capabilities reads as unknown and
    // serviceDown as false.
    if (subject->isPersonal()) {
        capabilities_ = services_->capabilities();
        connections_.append(
            connect(capabilities_.get(), &AsyncHolderBase::changed, this, &BlockingSitesViewModel::refresh));
        enforcementState_ = services_->enforcementState();
        connections_.append(
            connect(enforcementState_.get(), &AsyncHolderBase::changed, this, &BlockingSitesViewModel::refresh));
    }
    connections_.append(
        connect(summary_.get(), &BlockedSummaryHolder::summaryChanged, this, &BlockingSitesViewModel::refresh));
    connections_.append(
        connect(options_.get(), &CategoryOptionsHolder::changed, this, &BlockingSitesViewModel::refresh));
    connections_.append(
        connect(catalog_.get(), &BlocklistCatalogHolder::changed, this, &BlockingSitesViewModel::refresh));
    // The callback checks a QPointer rather than relying on this, so a report that arrives after
    // destruction is ignored. An empty report is stored too and thereby clears the failures shown
    // before.
    QPointer<BlockingSitesViewModel> self(this);
    reports_ = services_->blocklistReports().listen([self](const std::optional<BlocklistSyncReport>& report) {
        if (!self) return;
        self->lastReport_ = report;
        self->refresh();
    });
    // Shows what the holders already contain, without waiting for the first change signal.
    refresh();
}

std::optional<Capabilities> BlockingSitesViewModel::capabilities() const {
    if (!capabilities_) return std::nullopt;
    const auto& caps = capabilities_->value();
    // A service out of reach said nothing of what it can do: its all-false
    // stand-in counts as no value, and what is added meanwhile is kept here
    // and handed to it when it is back.
    if (caps && caps->tier == EnforcementTier::unavailable) return std::nullopt;
    return caps;
}

// Unknown capabilities count as enabled: only a definite answer that categories cannot be blocked
// turns them off. setCategoryBlocked relies on the same test.
bool BlockingSitesViewModel::categoriesEnabled() const {
    const auto caps = capabilities();
    return !caps || caps->canBlockCategories;
}

bool BlockingSitesViewModel::sitesEnabled() const {
    const auto caps = capabilities();
    return !caps || caps->canBlockDomains;
}

// serviceDown is tested separately because an unavailable service makes capabilities return no
// value, and categoriesEnabled then answers true. Without this part the note would be missing just
// when the service does not respond.
bool BlockingSitesViewModel::showCategoriesOffNote() const {
    const auto subject = subjectValue();
    return subject && subject->isPersonal() && (!categoriesEnabled() || serviceDown());
}

bool BlockingSitesViewModel::showSitesOffNote() const {
    const auto subject = subjectValue();
    return subject && subject->isPersonal() && (!sitesEnabled() || serviceDown());
}

// Needs a value that reports the service as unreachable. While no state has been delivered, or for
// a subject that is not personal, the answer is false.
bool BlockingSitesViewModel::serviceDown() const {
    if (!enforcementState_) return false;
    const auto& value = enforcementState_->value();
    return value && !value->serviceReachable;
}

// A service that is not running says so: its absence is not a device that
// cannot block.
QString BlockingSitesViewModel::categoriesOffNote() const {
    return texts().text(serviceDown() ? "blockingServiceDown" : "blockingCategoriesOff");
}

QString BlockingSitesViewModel::sitesOffNote() const {
    return texts().text(serviceDown() ? "blockingServiceDown" : "blockingSitesOff");
}

bool BlockingSitesViewModel::showNoCatalogCard() const {
    const auto subject = subjectValue();
    return subject && !subject->isPersonal() && !catalogConfigured_;
}

bool BlockingSitesViewModel::categoriesLoading() const { return options_ && options_->isLoading(); }

// An error counts only while there are no options at all. If a reload fails but earlier options
// are still held, the rows stay usable and this remains false.
bool BlockingSitesViewModel::categoriesFailed() const {
    return options_ && !options_->hasValue() && options_->error() != nullptr;
}

bool BlockingSitesViewModel::categoriesRetry() const {
    const auto subject = subjectValue();
    return subject && !subject->isPersonal();
}

BlockingSitesViewModel::CategoriesFailure BlockingSitesViewModel::categoriesFailureKind() const {
    if (!categoriesFailed()) return CategoriesFailure::CategoriesOther;
    const auto subject = subjectValue();
    if (subject && subject->isPersonal()) return CategoriesFailure::CategoriesStorage;
    try {
        // The stored exception can be told apart only by throwing it again and catching by type.
        // categoriesFailed has already ruled out a null pointer, which std::rethrow_exception does
        // not allow.
        std::rethrow_exception(options_->error());
    } catch (const BlocklistHttpError&) {
        return CategoriesFailure::CategoriesServer;
    } catch (const BlocklistFormatError&) {
        return CategoriesFailure::CategoriesServer;
    } catch (const BlocklistTypeError&) {
        return CategoriesFailure::CategoriesServer;
    } catch (...) {
    }
    return CategoriesFailure::CategoriesOther;
}

// Requires a loaded but empty set of options, so the empty card does not appear during the first
// load or after a failed one.
bool BlockingSitesViewModel::showCategoriesEmpty() const {
    const auto subject = subjectValue();
    return subject && subject->isPersonal() && options_ && options_->hasValue() && options_->options().empty();
}

// Picks one reason, from the general to the particular: a catalog failure of the last pass, then
// its plain error text, then the first category failure, structured before plain. The catalog
// holder's own error is consulted only if the report yields none of these.
std::optional<QString> BlockingSitesViewModel::failureReason() const {
    if (lastReport_) {
        if (lastReport_->catalogFailure) return catalogFailureText(texts(), *lastReport_->catalogFailure);
        if (lastReport_->catalogError) return lastReport_->catalogError;
        if (!lastReport_->failureReasons.empty()) return categoryFailureText(texts(), lastReport_->failureReasons.front());
        if (!lastReport_->failures.empty()) return lastReport_->failures.front().second;
    }
    if (catalog_ && catalog_->error() && services_) {
        const auto service = services_->blocklistService();
        return catalogFailureText(texts(), BlocklistService::catalogFailureOf(catalog_->error(), service->manifestAddress()));
    }
    return std::nullopt;
}

QString BlockingSitesViewModel::categoriesEmptyTitle() const {
    if (!catalogConfigured_) return texts().text("blockingNoCategoryListsTitle");
    return texts().text(failureReason() ? "blockingListsFailedTitle" : "blockingNoListYetTitle");
}

QString BlockingSitesViewModel::categoriesEmptyBody() const {
    if (!catalogConfigured_) return texts().text("blockingNoCategoryListsBody");
    if (const auto reason = failureReason()) return *reason + texts().text("blockingListsFailedBodyTail");
    return texts().text("blockingNoListYetBody");
}

// Chooses the subtitle part for a category without a list. On this device an unblocked category is
// told that the download starts when it is switched on. A blocked one shows its own failure first,
// then the failure of the whole catalog, and is described as downloading if neither is known.
QString BlockingSitesViewModel::noListLine(const QString& category, bool blocked) const {
    const auto subject = subjectValue();
    if (subject && subject->isPersonal() && catalogConfigured_) {
        if (!blocked) return texts().text("blockingListDownloadsWhenOn");
        if (lastReport_) {
            if (const auto failure = lastReport_->failureReasonOf(category)) return categoryFailureText(texts(), *failure);
            if (const auto failure = lastReport_->failureOf(category)) return *failure;
            if (lastReport_->catalogFailure) return catalogFailureText(texts(), *lastReport_->catalogFailure);
            if (lastReport_->catalogError) return *lastReport_->catalogError;
        }
        return texts().text("blockingDownloadingList");
    }
    return texts().text("blockingListNotHere");
}

// Considers failures of this one category and leaves out catalog-wide ones, unlike noListLine. A
// returned value implies that lastReport_ is set, and refresh depends on that when it dereferences
// the report.
std::optional<QString> BlockingSitesViewModel::listFailure(const QString& category) const {
    const auto subject = subjectValue();
    if (!subject || !subject->isPersonal() || !catalogConfigured_ || !lastReport_) return std::nullopt;
    if (const auto failure = lastReport_->failureReasonOf(category)) return categoryFailureText(texts(), *failure);
    return lastReport_->failureOf(category);
}

QString BlockingSitesViewModel::countText() const {
    return texts().plural("blockingAddressCount", addresses_->rowCount());
}

QString BlockingSitesViewModel::sitesNote() const {
    const auto subject = subjectValue();
    if (!subject) return {};
    return subject->sitesNote(texts()).value_or(QString());
}

// Rebuilds the rows from scratch out of the holders' current values, so it may be called at any
// time and any number of times. Local vectors are filled first and handed to the models at the
// end.
void BlockingSitesViewModel::refresh() {
    std::vector<CategoryRowEntry> categoryRows;
    std::vector<AddressRowEntry> addressRows;
    if (summary_) {
        const BlockedSummary& summary = summary_->summary();
        const KeyedRules categoryRules = blockedCategoryRules(summary);
        if (options_ && options_->hasValue()) {
            for (const CategoryOption& option : options_->options()) {
                // A null rule means that the category is not blocked. The switch state, the rule
                // id, the failure lookup and the spend data below all follow from this one
                // pointer.
                const Rule* rule = ruleFor(categoryRules, option.category);
                CategoryRowEntry row;
                row.category = option.category;
                row.name = presentation::guardianCategoryName(texts(), option.category);
                QStringList parts;
                const QString body = presentation::guardianCategoryBody(texts(), option.category);
                if (!body.isEmpty()) parts.append(body);
                // A missing count adds nothing to the subtitle. A count of exactly 1 has its own
                // text, and other numbers, 0 included, go through the compact format.
                if (option.entryCount) {
                    parts.append(*option.entryCount == 1
                                     ? texts().text("blockingOneDomain")
                                     : texts().format("blockingDomains",
                                                      {ui::formatCompactNumber(texts(), *option.entryCount)}));
                }
                if (!option.hasList) parts.append(noListLine(option.category, rule != nullptr));
                // A list on this computer that the service did not take blocks
                // nothing: the row says why instead of reading as on. (A failed
                // download of a newer list leaves the delivered one in force.)
                const std::optional<QString> failure = rule ? listFailure(option.category) : std::nullopt;
                const bool notHandedOver = failure && lastReport_->failureReasonOf(option.category) &&
                                           lastReport_->failureReasonOf(option.category)->reason ==
                                               CategoryFailure::Reason::serviceRefused;
                if (option.hasList && notHandedOver) parts.append(*failure);
                // With a rule and a recorded failure there are three outcomes. No list here:
                // failed. A list here that the service refused: failed, with the reason added
                // above. A list here and, say, an integrity failure of a newer download: not
                // failed, and the subtitle stays free of it.
                row.failed = failure && (!option.hasList || notHandedOver);
                row.subtitle = parts.join(QStringLiteral(" · "));
                row.glyph = icons::glyph(presentation::categoryIcon(option.category));
                row.switchLabel = texts().format("blockingBlockCategory", {row.name});
                row.blocked = rule != nullptr;
                row.ruleId = rule ? rule->id : QString();
                // Filled for this device's own set only; elsewhere the map stays empty, and the
                // credit target read from it is empty too.
                if (rule && ownSet()) row.spendRule = ruleVariant(*rule);
                categoryRows.push_back(std::move(row));
            }
        }
        for (const auto& [pattern, rule] : blockedDomainRules(summary)) {
            // A pattern without the leading "*." is marked exact. The pattern itself remains the
            // row's key, so "example.com" and "*.example.com" can both be listed.
            addressRows.push_back(AddressRowEntry{pattern, presentation::domainPatternHost(pattern),
                                                  !pattern.startsWith(QLatin1String("*.")), rule.id,
                                                  ownSet() ? ruleVariant(rule) : QVariantMap()});
        }
        // Rows are ordered by the displayed host. The stable sort keeps rows with equal hosts in
        // the order the rules gave them, so they do not swap places between refreshes.
        std::stable_sort(addressRows.begin(), addressRows.end(),
                         [](const AddressRowEntry& a, const AddressRowEntry& b) { return a.host < b.host; });
    }
    // While the options reload, the rows shown stay.
    if (!options_ || options_->hasValue()) categories_->replace(std::move(categoryRows));
    addresses_->replace(std::move(addressRows));
    // Has to come after the models are replaced, because countText and myListEmpty read the row
    // count of addresses_ when this signal makes them update.
    emit changed();
}

void BlockingSitesViewModel::add(const QString& text) { detached(addAsync(text), "blocked sites"); }

// Takes the text by value since the coroutine needs it after the wait, when a reference from the
// caller could be gone. Blank text is ignored without an error. The controller check also covers
// summary_, as bind sets and clears the two together.
QCoro::Task<void> BlockingSitesViewModel::addAsync(QString text) {
    if (text.trimmed().isEmpty() || !controller_) co_return;
    const auto host = hostFromInput(text);
    if (!host) {
        errorText_ = texts().text("blockingInvalidAddress");
        emit changed();
        co_return;
    }
    if (isAlreadyListed(blockedDomainRules(summary_->summary()), *host) || pendingHosts_.contains(*host)) {
        errorText_ = texts().format("blockingAlreadyListed", {*host});
        emit changed();
        co_return;
    }
    // The text leaves the field as it is sent, before any wait: what is typed
    // while the save runs is the next address, never a tail of this one.
    errorText_.clear();
    // A counter and not a flag, because saves can overlap: with two running, the first to finish
    // lowers it from 2 to 1 and busy stays true.
    ++busy_;
    pendingHosts_.insert(*host);
    emit fieldCleared();
    emit changed();
    QPointer<BlockingSitesViewModel> self(this);
    // Held weakly so that a running save does not by itself keep the rule set open after bind has
    // released it.
    std::weak_ptr<RuleSetController> controller = controller_;
    const QString chosen = *host;
    auto saving = saveForSubject(messenger_, subjectValue(), [controller, chosen]() -> QCoro::Task<void> {
        return onOpenRuleSet(controller,
                             [chosen](RuleSetController& open) { return open.addDomainWithSubdomains(chosen); });
    });
    // Read before the wait, because the view model may be bound to another subject by the time the
    // save returns. The decision has to concern the subject that was saved to.
    const auto subject = subjectValue();
    const bool confirms = subject && subject->saveConfirmation(texts()).has_value();
    const bool saved = co_await std::move(saving);
    // The view model can be destroyed during the wait. Nothing below may touch a member, texts()
    // included, unless this check has passed.
    if (!self) co_return;
    --self->busy_;
    self->pendingHosts_.remove(chosen);
    // Not saved: the text comes back for another try, unless the person has
    // typed something else since, which stays as it is.
    if (!saved) emit self->fieldRestored(text);
    emit self->changed();
    if (saved && !confirms) emit self->addedSpoken(texts().format("blockingAddressAddedSpoken", {chosen}));
}

// Does not change the row itself: the new state arrives through the summary's signal and refresh.
// The call is dropped when nothing is bound or when the device is known to be unable to block
// categories.
void BlockingSitesViewModel::setCategoryBlocked(const QString& category, bool blocked) {
    if (!controller_ || !categoriesEnabled()) return;
    std::weak_ptr<RuleSetController> controller = controller_;
    detached(saveForSubject(messenger_, subjectValue(),
                            [controller, category, blocked]() -> QCoro::Task<void> {
                                return onOpenRuleSet(controller, [category, blocked](RuleSetController& open) {
                                    return open.setCategoryBlocked(blocked, category);
                                });
                            }),
             "BlockingSitesViewModel.setCategoryBlocked");
}

void BlockingSitesViewModel::remove(const QString& ruleId) { detached(removeAsync(ruleId), "blocked sites"); }

// Returns false when nothing is bound, otherwise the outcome that saveForSubject reports. The row
// disappears with the next summary, not here.
QCoro::Task<bool> BlockingSitesViewModel::removeAsync(QString ruleId) {
    if (!controller_) co_return false;
    std::weak_ptr<RuleSetController> controller = controller_;
    auto removing = saveForSubject(messenger_, subjectValue(), [controller, ruleId]() -> QCoro::Task<void> {
        return onOpenRuleSet(controller, [ruleId](RuleSetController& open) { return open.removeRule(ruleId); });
    });
    const bool done = co_await std::move(removing);
    co_return done;
}

void BlockingSitesViewModel::clearError() {
    // Leaving early when there is no error avoids a changed signal that would make every bound
    // property be read again for nothing.
    if (errorText_.isEmpty()) return;
    errorText_.clear();
    emit changed();
}

// Only marks the catalog as outdated and waits for nothing. Whatever change follows reaches the
// rows through the connection made in bind.
void BlockingSitesViewModel::retryCategories() {
    if (catalog_) catalog_->invalidate();
}

void BlockingSitesViewModel::retryLists() {
    if (!services_) return;
    const auto service = services_->blocklistService();
    // Its report reaches the rows through the last-report stream.
    detached([](std::shared_ptr<BlocklistService> lists) -> QCoro::Task<void> {
        auto pass = lists->refreshIfNeeded();
        co_await std::move(pass);
    }(service), "BlockingSitesViewModel.retryLists");
}

}  // namespace murvello
