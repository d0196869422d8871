/*
 * Holds the app's navigation state and hands it to QML as plain maps and lists. There are two
 * levels: root_ is a stack whose entries are either a shell or a single page outside the shells,
 * and tabs_ holds one page stack for each tab of the current shell. A location first passes
 * through resolve, which applies the redirects, then go or push edits the stacks, and publish
 * announces what changed. When the redirect inputs change, refresh resolves the current page again
 * and navigates only if the outcome differs. Navigation starts with the first non-null setInputs,
 * so whatever the first page needs has to be set before that call.
 */
#include "navigation/app_router.h"

#include <QDebug>
#include <QQmlEngine>

#include "core/holders/app_holders.h"
#include "util/detached.h"
#include "l10n/l10n.h"
#include "navigation/destinations.h"
#include "navigation/guardian_push_listener.h"
#include "navigation/page_registry.h"

namespace murvello {

namespace {

// Copies the hash into a QVariantMap, a type that QML reads as an object with named properties.
// The hash has no fixed order, while the map is sorted by key.
QVariantMap toMap(const QHash<QString, QString>& values) {
    QVariantMap map;
    for (auto it = values.begin(); it != values.end(); ++it) map.insert(it.key(), it.value());
    return map;
}

// The weak pointer is taken by value, so the coroutine keeps its own copy while suspended. If the
// settings are already gone the task finishes without writing anything. Once locked, the strong
// reference lives in the coroutine's frame and keeps the controllers alive until the write is
// over.
QCoro::Task<void> markCompleted(std::weak_ptr<SettingsControllers> weak) {
    if (auto settings = weak.lock()) {
        auto marking = settings->markOnboardingCompleted();
        co_await marking;
    }
}

// Same lifetime rule as markCompleted: the locked pointer must stay in scope across the co_await,
// and expired settings make this a no-op.
QCoro::Task<void> reopen(std::weak_ptr<SettingsControllers> weak) {
    if (auto settings = weak.lock()) {
        auto reopening = settings->reopenOnboarding();
        co_await reopening;
    }
}

}  // namespace

// Both connections react to a language switch, and Qt calls them in the order they were made. The
// cached destination rows therefore already carry the new labels when shellChanged goes out.
AppRouter::AppRouter(QObject* parent) : QObject(parent) {
    connect(l10n::L10n::instance(), &l10n::L10n::languageChanged, this, &AppRouter::refreshDestinations);
    // A signal connected to a signal: views are told to read the shell again although shell_ keeps
    // its value.
    connect(l10n::L10n::instance(), &l10n::L10n::languageChanged, this, &AppRouter::shellChanged);
}

// Setting the same object again does nothing. The first non-null object starts navigation at "/",
// and a later one only rechecks the page that is open. Null detaches the router from its inputs
// and leaves the stacks as they are; resolve then works with default inputs.
void AppRouter::setInputs(RedirectInputsObject* inputs) {
    if (inputs_ == inputs) return;
    // Without this the replaced object would go on triggering refresh for as long as it lived.
    if (inputs_) disconnect(inputs_, nullptr, this, nullptr);
    inputs_ = inputs;
    if (inputs_) connect(inputs_, &RedirectInputsObject::changed, this, &AppRouter::refresh);
    emit inputsChanged();
    if (!inputs_) return;
    if (!started_) {
        // Set before go, because go emits signals: a slot that calls setInputs again must land in
        // the refresh branch and not restart at "/".
        started_ = true;
        // No initial location: the desktop's default, "/".
        go(QStringLiteral("/"));
    } else {
        // The new inputs may redirect the open page elsewhere, even though their changed signal
        // has not fired.
        refresh();
    }
}

void AppRouter::setRailStatus(QObject* status) {
    if (railStatus_ == status) return;
    railStatus_ = status;
    emit railStatusChanged();
}

// runThenGo reads this flag once its action has finished; while it is false the redirect that
// should follow is dropped.
void AppRouter::setViewAttached(bool attached) {
    if (viewAttached_ == attached) return;
    viewAttached_ = attached;
    emit viewAttachedChanged();
}

// Follows the redirects from a location to the route that finally applies, or to an error. It
// changes no router state, so refresh can use it to test an outcome before navigating.
Resolution AppRouter::resolve(const QString& location, const QVariant& extra) const {
    // The inputs are read afresh at every step of the redirect.
    QPointer<RedirectInputsObject> inputs = inputs_;
    // The lambda captures a QPointer, which turns null if the inputs object is destroyed; default
    // RedirectInputs are used in that case.
    return resolveWith(
        [inputs](const QString& at) { return redirect(inputs ? inputs->current() : RedirectInputs{}, at); },
        location, extra);
}

// Each page gets a fresh key from the counter it shares with the root entries. Opening the same
// location twice gives two keys, so a view can tell the two pages apart.
AppRouter::Page AppRouter::pageOf(const Resolution& resolution, const QString& requested, const QVariant& extra) {
    return {nextKey_++, resolution, requested, extra};
}

// Matches the route directly and skips the redirects, so use it only for a tab's own root path.
// The redirects are applied to such a page when refresh runs while it is the current one.
AppRouter::Page AppRouter::pageAt(const QString& location) {
    return pageOf({location, matchRoute(location), false}, location, {});
}

// Builds the whole stack for the matched tab, bottom page first. The match must belong to a shell,
// since its tab index is looked up in that shell's tabs.
QList<AppRouter::Page> AppRouter::chainFor(const RouteMatch& match, const Resolution& resolution,
                                           const QString& requested, const QVariant& extra) {
    const ShellTab& tab = shellTabs(match.route->shell).at(match.route->tab);
    // A location that is itself the tab's root gives one page; without this case the root would be
    // stacked on top of itself.
    if (match.route->pattern == tab.path) return {pageOf(resolution, requested, extra)};
    // A child route opens above its tab's root page.
    return {pageAt(tab.path), pageOf(resolution, requested, extra)};
}

// Starts a shell from scratch: one root page per tab, and a single shell entry in root_.
// Afterwards an index into tabs_ is the same as one into shellTabs(shell). It neither sets tab_
// nor emits anything; go does both next.
void AppRouter::showShell(Shell shell) {
    shell_ = shell;
    tabs_.clear();
    for (const ShellTab& tab : shellTabs(shell)) tabs_.append({pageAt(tab.path)});
    root_ = {RootEntry{nextKey_++, shell, {}}};
}

// Replaces where the user is, while push adds to it. An error or a route outside the shells
// becomes the only root entry; a shell route selects its tab and rebuilds that tab's stack.
void AppRouter::go(const QString& location, const QVariant& extra) {
    const Resolution resolution = resolve(location, extra);
    // The old shell and tab are kept because publish needs to know whether they really changed,
    // and both are overwritten below.
    const Shell oldShell = shell_;
    const int oldTab = tab_;
    QList<int> changedTabs;
    // The error test must come first, as an error has no match to read a shell from.
    if (resolution.isError() || resolution.match->route->shell == Shell::none) {
        shell_ = Shell::none;
        // Leaving a shell drops the stacks of all its tabs. Coming back builds them anew, with
        // each tab at its root.
        tabs_.clear();
        tab_ = 0;
        root_ = {RootEntry{nextKey_++, Shell::none, pageOf(resolution, location, extra)}};
    } else {
        const RouteMatch& match = *resolution.match;
        // Another shell means new tabs. Within the same shell the stacks of the other tabs are
        // kept, and only pages lying over the shell are removed.
        if (shell_ != match.route->shell) {
            showShell(match.route->shell);
        } else {
            while (root_.size() > 1) root_.removeLast();
        }
        tab_ = match.route->tab;
        // For a child route this leaves two pages, the tab's root and the child, so pop has
        // somewhere to return to however deep the old stack was.
        tabs_[tab_] = chainFor(match, resolution, location, extra);
        changedTabs.append(tab_);
    }
    publish(true, oldShell != shell_, oldTab != tab_, changedTabs);
}

// Adds a page above the current one where the stacks allow it. Outside the shells it goes on
// root_, within the current shell on its tab, and a route of another shell is handed to go.
void AppRouter::push(const QString& location, const QVariant& extra) {
    const Resolution resolution = resolve(location, extra);
    const bool inShell = !resolution.isError() && resolution.match->route->shell != Shell::none;
    if (!inShell) {
        // The shell entry and its tabs stay untouched underneath, so pop brings back the same tab
        // with the same pages.
        root_.append(RootEntry{nextKey_++, Shell::none, pageOf(resolution, location, extra)});
        publish(true, false, false, {});
        return;
    }
    const RouteMatch& match = *resolution.match;
    // root_ holds at most one shell, so a different one replaces everything. This also covers a
    // push made while no shell is open.
    if (match.route->shell != shell_) {
        go(location, extra);
        return;
    }
    // Has to be read before the loop below, which always leaves a size of 1.
    const bool rootChanged = root_.size() > 1;
    while (root_.size() > 1) root_.removeLast();
    const int oldTab = tab_;
    tab_ = match.route->tab;
    QList<int> changedTabs;
    // The tab's root page already lies at the bottom of its stack, so a push to it only selects
    // the tab and leaves that stack as it stands.
    if (match.route->pattern != shellTabs(shell_).at(tab_).path) {
        tabs_[tab_].append(pageOf(resolution, location, extra));
        changedTabs.append(tab_);
    }
    publish(rootChanged, false, oldTab != tab_, changedTabs);
}

// Takes pages over the shell first, then pages of the current tab, and stops at the tab's root.
// With one page over the shell and two in the tab, the first call removes the overlay, the second
// the tab's child page, and a third does nothing. canPop tests the same conditions and must change
// together with this.
void AppRouter::pop() {
    if (root_.size() > 1) {
        root_.removeLast();
        publish(true, false, false, {});
    } else if (shell_ != Shell::none && tabs_[tab_].size() > 1) {
        tabs_[tab_].removeLast();
        publish(false, false, false, {tab_});
    }
}

// Switching tabs resolves nothing, so no redirect runs, and each tab keeps its own stack.
// Selecting the tab that is already open returns it to its root page. Calls with no shell or with
// an index out of range are ignored.
void AppRouter::selectTab(int index) {
    if (shell_ == Shell::none || index < 0 || index >= tabs_.size()) return;
    if (index == tab_) {
        // Already at the root: returning here avoids signals for a stack that has not changed.
        if (tabs_[index].size() <= 1) return;
        while (tabs_[index].size() > 1) tabs_[index].removeLast();
        publish(false, false, false, {index});
        return;
    }
    tab_ = index;
    publish(false, false, true, {});
}

QString AppRouter::guardianEmailNoticeSource() const { return guardianEmailNoticeUrl(); }

// Counts and announces each run, even when there is no page or nothing moves. Navigation follows
// only if resolving the current page again gives another location or switches between error and
// route.
void AppRouter::refresh() {
    ++refreshCount_;
    emit refreshed();
    const Page* page = currentPage();
    if (page == nullptr) return;
    // An error page is tried again with what was first asked for, so it can open once the inputs
    // allow it.
    const QString at = page->resolution.isError() ? page->requested : page->resolution.location;
    const Resolution again = resolve(at, page->extra);
    // Without this return each change of the inputs would rebuild the stack and give the page a
    // new key, even with the same result.
    if (again.location == at && again.isError() == page->resolution.isError()) return;
    go(at, page->extra);
}

// The page on top, or null before the first navigation. The pointer goes into root_ or tabs_, so
// it holds only until one of these lists changes.
const AppRouter::Page* AppRouter::currentPage() const {
    if (root_.isEmpty()) return nullptr;
    const RootEntry& top = root_.last();
    // An entry without a shell carries its own page. A shell entry's page is left empty, and the
    // visible one is the last in the current tab.
    if (top.shell == Shell::none) return &top.page;
    if (tab_ < 0 || tab_ >= tabs_.size() || tabs_[tab_].isEmpty()) return nullptr;
    return &tabs_[tab_].last();
}

// Gives the address after redirects, except on an error page, where it is the one asked for. It is
// empty while there is no page.
QString AppRouter::location() const {
    const Page* page = currentPage();
    if (page == nullptr) return QString();
    return page->resolution.isError() ? page->requested : page->resolution.location;
}

// The emptiness test comes before the index, so tabs_ is not read when it holds no stacks.
bool AppRouter::canPop() const {
    return root_.size() > 1 || (shell_ != Shell::none && !tabs_.isEmpty() && tabs_[tab_].size() > 1);
}

QString AppRouter::shellName() const { return toName(shell_); }

// Turns a page into the map that QML reads. The keys depend on the kind: an error has title, body
// and button, while a route has its name, screen, page address, parameters and extra. Read kind
// before the others.
QVariantMap AppRouter::describe(const Page& page) const {
    QVariantMap map;
    map.insert(QStringLiteral("key"), page.key);
    // An error returns before its match is used below, since it has none.
    if (page.resolution.isError()) {
        // As a number: QML compares it with the enum's member as one.
        map.insert(QStringLiteral("kind"), int(PageKind::PageError));
        map.insert(QStringLiteral("location"), page.requested);
        map.insert(QStringLiteral("title"), RouteNotFoundTexts::title());
        map.insert(QStringLiteral("body"), RouteNotFoundTexts::body(page.requested));
        map.insert(QStringLiteral("button"), RouteNotFoundTexts::button());
        return map;
    }
    const RouteMatch& match = *page.resolution.match;
    map.insert(QStringLiteral("kind"), int(PageKind::PageRoute));
    map.insert(QStringLiteral("location"), page.resolution.location);
    map.insert(QStringLiteral("route"), match.route->name);
    map.insert(QStringLiteral("screen"), match.route->screen);
    map.insert(QStringLiteral("pageUrl"), pageUrlFor(match.route->name));
    map.insert(QStringLiteral("shell"), toName(match.route->shell));
    map.insert(QStringLiteral("tab"), match.route->tab);
    map.insert(QStringLiteral("params"), toMap(match.pathParams));
    QVariantMap query;
    for (const auto& [key, value] : match.location.query) {
        // The first value wins when a query key is repeated: a=1&a=2 gives a = 1. A plain insert
        // would keep the last one.
        if (!query.contains(key)) query.insert(key, value);
    }
    map.insert(QStringLiteral("query"), query);
    map.insert(QStringLiteral("extra"), page.extra);
    return map;
}

// Lists the root stack from bottom to top. A shell entry carries only its key, kind and name; its
// pages come from tabPages, so pushing within a tab leaves this list alone.
QVariantList AppRouter::rootPages() const {
    QVariantList list;
    for (const RootEntry& entry : root_) {
        if (entry.shell != Shell::none) {
            list.append(QVariantMap{{QStringLiteral("key"), entry.key},
                                    {QStringLiteral("kind"), int(PageKind::PageShell)},
                                    {QStringLiteral("shell"), toName(entry.shell)}});
        } else {
            list.append(describe(entry.page));
        }
    }
    return list;
}

// Pages of one tab from bottom to top, or an empty list for an index outside the current shell's
// tabs.
QVariantList AppRouter::tabPages(int tab) const {
    QVariantList list;
    if (tab < 0 || tab >= tabs_.size()) return list;
    for (const Page& page : tabs_[tab]) list.append(describe(page));
    return list;
}

// A compact text form of the root stack: a shell is its name in square brackets, an error page is
// marked with "!" before the location asked for, and other pages show their resolved location.
QStringList AppRouter::rootLocations() const {
    QStringList list;
    for (const RootEntry& entry : root_) {
        if (entry.shell != Shell::none) list.append(QStringLiteral("[") + toName(entry.shell) + QStringLiteral("]"));
        else list.append(entry.page.resolution.isError() ? QStringLiteral("!") + entry.page.requested
                                                          : entry.page.resolution.location);
    }
    return list;
}

QStringList AppRouter::tabLocations(int tab) const {
    QStringList list;
    if (tab < 0 || tab >= tabs_.size()) return list;
    for (const Page& page : tabs_[tab]) list.append(page.resolution.location);
    return list;
}

namespace {

// Builds one row for each destination of the shell in the current language. The label key also
// serves as the row's key, as it stays the same when the label is translated.
std::vector<ValueRow> destinationRowsOf(const QString& shell) {
    std::vector<ValueRow> rows;
    for (const AppDestination& d : destinationsOf(parseShell(shell), l10n::L10n::instance()->catalogue())) {
        const QString key = QString::fromLatin1(d.labelKey);
        // The glyph is a single code point with no terminator, so the length 1 must be passed. One
        // beyond U+FFFF becomes two QChars in the string.
        rows.push_back({key, QVariantMap{{QStringLiteral("glyph"), QString::fromUcs4(&d.glyph, 1)},
                                         {QStringLiteral("label"), d.label},
                                         {QStringLiteral("labelKey"), key}}});
    }
    return rows;
}

}  // namespace

// One model per shell name, built on first request and then reused, so views of the same shell
// share it. The router is its parent and deletes it.
ValueRowsModel* AppRouter::destinations(const QString& shell) {
    // A reference into the container: a missing name is inserted as null, and the assignment below
    // fills that same entry. Nothing may be added to destinations_ while the reference is in use.
    ValueRowsModel*& rows = destinations_[shell];
    if (!rows) {
        rows = new ValueRowsModel({QStringLiteral("glyph"), QStringLiteral("label"), QStringLiteral("labelKey")}, this);
        // The router keeps it for every view of the shell.
        QQmlEngine::setObjectOwnership(rows, QQmlEngine::CppOwnership);
        rows->replace(destinationRowsOf(shell));
    }
    return rows;
}

// Replaces the rows inside the existing models, so views holding a model pointer stay valid after
// a language switch. Shells that were not asked for yet have no model and are built in the new
// language later.
void AppRouter::refreshDestinations() {
    for (auto it = destinations_.begin(); it != destinations_.end(); ++it) it.value()->replace(destinationRowsOf(it.key()));
}

// Sends signals from the outside in: shell, root stack, current tab, tab stacks, then location.
// Call it after the stacks, shell_ and tab_ are all updated, because slots may read them straight
// away.
void AppRouter::publish(bool root, bool shellChanged, bool tabChanged, const QList<int>& tabsChanged) {
    // The parameter has the same name as the signal and hides it, hence this->.
    if (shellChanged) emit this->shellChanged();
    if (root) emit rootStackChanged();
    if (tabChanged) emit currentTabChanged();
    for (int tab : tabsChanged) emit tabStackChanged(tab);
    const QString now = location();
    // A stack can change while the text stays the same, as when go opens the current location
    // again with a new page key, so comparing the text alone would miss it. With no flag set and
    // the same location nothing is emitted.
    if (now != lastLocation_ || root || !tabsChanged.isEmpty() || tabChanged) {
        lastLocation_ = now;
        emit locationChanged();
    }
}

// Either action may be empty; runThenGo then goes straight to its redirect.
void AppRouter::setOnboardingActions(SettingAction markCompleted, SettingAction reopen) {
    markOnboardingCompleted_ = std::move(markCompleted);
    reopenOnboarding_ = std::move(reopen);
}

// Returns at once and leaves the write running. The move to "/" comes after the write, and the
// redirects decide which page opens from there.
void AppRouter::onboardingDone() {
    detached(runThenGo(QPointer<AppRouter>(this), markOnboardingCompleted_, QStringLiteral("/")), "onboarding redirect");
}

// Same path as onboardingDone, with the other action and "/onboarding" as the target.
void AppRouter::reopenOnboardingAtRole() {
    detached(runThenGo(QPointer<AppRouter>(this), reopenOnboarding_, QStringLiteral("/onboarding")),
             "onboarding redirect");
}

// All parameters are taken by value because the caller returns while this is suspended; references
// would dangle. The router may also be destroyed in the meantime, which self shows by turning
// null.
QCoro::Task<void> AppRouter::runThenGo(QPointer<AppRouter> self, SettingAction action, QString location) {
    // Started and not awaited: a failed write is logged; the state holder has
    // already changed, so the redirect follows it anyway.
    try {
        if (action) {
            auto running = action();
            // An exception from the action surfaces at this await and is logged below, so the code
            // after the try block still runs.
            co_await running;
        }
    } catch (const std::exception& e) {
        qWarning().noquote() << "onboarding setting not written:" << e.what();
    }
    // Both are checked after the wait, since the router or its view may have gone while the action
    // ran.
    if (self && self->viewAttached_) self->go(location);
}

// --- holders -------------------------------------------------------------------

const state::Provider<std::shared_ptr<AppRouter>> routerProvider{
    QStringLiteral("routerProvider"), [](state::Scope& scope) {
        auto router = std::make_shared<AppRouter>();
        // The router has no parent and is owned by the shared_ptr. Without this the QML engine
        // could take it over and delete it a second time.
        QQmlEngine::setObjectOwnership(router.get(), QQmlEngine::CppOwnership);
        router->setRailStatus(scope.read(railProtectionStatusProvider).get());
        // Held weakly so that the router's callbacks do not keep the settings alive.
        std::weak_ptr<SettingsControllers> weak = scope.read(settingsControllersProvider);
        // These lambdas are plain functions that pass a copy of the weak pointer on, so the
        // coroutines do not depend on the lambdas' captures.
        router->setOnboardingActions([weak] { return markCompleted(weak); }, [weak] { return reopen(weak); });
        // Must stay last: it runs the first go("/") at once, when the rail status and the
        // onboarding actions are already in place.
        router->setInputs(scope.read(routerInputsProvider).get());
        return router;
    }};

// Returns a borrowed pointer; ownership stays with the provider's shared_ptr, so the caller must
// not delete it.
AppRouter* installRouter(state::Scope& scope) {
    AppRouter* router = scope.read(routerProvider).get();
    // The result is dropped on purpose: the read is made for its effect, after the router has been
    // obtained.
    scope.read(guardianPushListenerProvider);
    return router;
}

}  // namespace murvello
