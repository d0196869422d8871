#pragma once

// The holders through which screens reach the learning content: the current
// bundle (following the repository) and each role's curiosity deck.

#include <QObject>
#include <QString>

#include <memory>
#include <optional>

#include "core/content/content_repository.h"
#include "core/state/provider.h"

namespace murvello {

// The repository's current bundle, or the result of its load when it has none
// yet (a failed load is the error state), then every adopted bundle. The same
// bundle object is never delivered twice in a row.
class ContentBundleHolder : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool loading READ isLoading NOTIFY changed)
    Q_PROPERTY(bool hasError READ hasError NOTIFY changed)
    Q_PROPERTY(QString errorText READ errorText NOTIFY changed)

public:
    explicit ContentBundleHolder(std::shared_ptr<ContentRepository> repository, QObject* parent = nullptr);

    const ContentBundlePtr& bundle() const { return bundle_; }
    bool isLoading() const { return !bundle_ && errorText_.isEmpty(); }
    bool hasError() const { return !errorText_.isEmpty(); }
    QString errorText() const { return errorText_; }
    // How many bundles have been delivered so far.
    int deliveries() const { return deliveries_; }
    // After a failed load: loading again (the error state ends at once).
    void retry();

signals:
    void changed();

private:
    void load();
    void deliver(const ContentBundlePtr& bundle);

    std::shared_ptr<ContentRepository> repository_;
    ContentBundlePtr bundle_;
    QString errorText_;
    int deliveries_ = 0;
    Subscription subscription_;
};

// One role's deck of the current bundle; none while the bundle loads.
class CuriosityDeckHolder : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool ready READ isReady NOTIFY changed)

public:
    CuriosityDeckHolder(std::shared_ptr<ContentBundleHolder> bundle, CuriosityRole role, QObject* parent = nullptr);
    const std::optional<CuriosityDeck>& deck() const { return deck_; }
    bool isReady() const { return deck_.has_value(); }

signals:
    void changed();

private:
    void update();

    std::shared_ptr<ContentBundleHolder> bundle_;
    CuriosityRole role_;
    std::optional<CuriosityDeck> deck_;
};

extern const state::Provider<std::shared_ptr<ContentBundleHolder>> contentBundleProvider;
extern const state::Family<CuriosityRole, std::shared_ptr<CuriosityDeckHolder>> curiosityDeckProvider;

}  // namespace murvello
