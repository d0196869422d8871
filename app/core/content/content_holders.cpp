/*
 * Carries content from the repository to Qt screens through two layers of observers.
 * ContentBundleHolder takes the bundle the repository already has or starts a load, then follows
 * the repository's stream; CuriosityDeckHolder listens to its changed signal and extracts one
 * role's deck. Bundle and error text are never both set, and loading is simply the state where
 * neither is.
 */
#include "core/content/content_holders.h"
#include "util/detached.h"

#include <QPointer>

#include <exception>

namespace murvello {

const state::Provider<std::shared_ptr<ContentBundleHolder>> contentBundleProvider{
    QStringLiteral("contentBundleProvider"), [](state::Scope& scope) {
        return std::make_shared<ContentBundleHolder>(scope.read(contentRepositoryProvider));
    }};

const state::Family<CuriosityRole, std::shared_ptr<CuriosityDeckHolder>> curiosityDeckProvider{
    QStringLiteral("curiosityDeckProvider"), [](state::Scope& scope, const CuriosityRole& role) {
        return std::make_shared<CuriosityDeckHolder>(scope.read(contentBundleProvider), role);
    }};

namespace {

// Started, not awaited: a failed load becomes the holder's error.
QCoro::Task<void> awaitLoad(QPointer<ContentBundleHolder> holder, std::shared_ptr<ContentRepository> repository,
                            std::function<void(ContentBundlePtr)> onBundle, std::function<void(QString)> onError) {
    // The repository is held by value and so survives the suspension, while the holder is only
    // watched.
    try {
        auto loading = repository->load();
        ContentBundlePtr bundle = co_await std::move(loading);
        // The callbacks capture a bare this, so they may run only while the QPointer shows that
        // the holder still exists.
        if (holder) onBundle(bundle);
    } catch (const std::exception& e) {
        if (holder) onError(QString::fromUtf8(e.what()));
    } catch (...) {
        if (holder) onError(QStringLiteral("falha desconhecida"));
    }
}

}  // namespace

ContentBundleHolder::ContentBundleHolder(std::shared_ptr<ContentRepository> repository, QObject* parent)
    : QObject(parent), repository_(std::move(repository)) {
    if (repository_->current()) {
        deliver(repository_->current());
    } else {
        load();
    }
    // A loaded bundle that arrives both here and from load() is delivered once, because deliver()
    // drops a repeated pointer.
    subscription_ = repository_->watch().listen([this](const ContentBundlePtr& bundle) { deliver(bundle); });
}

void ContentBundleHolder::load() {
    detached(awaitLoad(
                 this, repository_, [this](ContentBundlePtr bundle) { deliver(bundle); },
                 [this](QString error) {
                     // The stream may have brought a bundle while this load was failing; a late
                     // error must not cover it.
                     if (bundle_) return;
                     errorText_ = error;
                     emit changed();
                 }),
             "ContentBundleHolder.load");
}

void ContentBundleHolder::retry() {
    // Ignoring calls outside the error state keeps a second load from starting beside a running
    // one.
    if (!hasError()) return;
    // Loading again: the repository forgot the failed load.
    errorText_.clear();
    // With the error gone and no bundle, isLoading() is now true, so listeners show loading before
    // the new attempt starts.
    emit changed();
    load();
}

void ContentBundleHolder::deliver(const ContentBundlePtr& bundle) {
    // Compares pointers, not contents. A null never removes a bundle already held.
    if (!bundle || bundle == bundle_) return;
    bundle_ = bundle;
    errorText_.clear();
    ++deliveries_;
    emit changed();
}

CuriosityDeckHolder::CuriosityDeckHolder(std::shared_ptr<ContentBundleHolder> bundle, CuriosityRole role,
                                         QObject* parent)
    : QObject(parent), bundle_(std::move(bundle)), role_(role) {
    connect(bundle_.get(), &ContentBundleHolder::changed, this, &CuriosityDeckHolder::update);
    // The bundle may have arrived before the connection was made, and its signal would then be
    // missed.
    update();
}

void CuriosityDeckHolder::update() {
    const auto& bundle = bundle_->bundle();
    std::optional<CuriosityDeck> deck;
    if (bundle) deck = bundle->deck(role_);
    // Compares slide contents, so a new bundle with an identical deck, or a change that only
    // concerns the error, emits nothing.
    if (deck == deck_) return;
    deck_ = std::move(deck);
    emit changed();
}

}  // namespace murvello
