#pragma once

// The blocking editor's subjects for a set that is not this device's own: a
// child's parental set as the guardian sees it, and another device's set
// edited from the parental rules screen.

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <memory>
#include <optional>

#include "core/contracts/supervision_values.h"
#include "features/blocking/blocking_holders.h"
#include "features/blocking/blocking_subject.h"
#include "features/guardian/guardian_holders.h"
#include "features/guardian_blocking/guardian_blocking_holders.h"
#include "features/guardian/guardian_logic.h"

namespace murvello::guardian {

// A child's apps as editor rows, in the backend's order; today's seconds only
// while the device's usage is collected.
BlockingApps blockingAppsOfChild(const AppsToday& apps, bool collecting);

// The editor's app rows of a child's device.
class ChildAppsHolder final : public BlockingAppsHolder {
    Q_OBJECT

public:
    ChildAppsHolder(std::shared_ptr<AppsTodayHolder> apps, bool collecting, QObject* parent = nullptr);
    bool isLoading() const override { return !apps_->value() && !apps_->error(); }
    std::exception_ptr error() const override { return apps_->value() ? nullptr : apps_->error(); }
    std::optional<BlockingApps> value() const override;

private:
    std::shared_ptr<AppsTodayHolder> apps_;
    bool collecting_;
};

class GuardianBlockingSubject final : public BlockingSubject {
public:
    GuardianBlockingSubject(GuardianDevice device, RuleSetTarget target)
        : device_(std::move(device)), target_(std::move(target)) {}

    const GuardianDevice& device() const { return device_; }
    RuleSetTarget target() const override { return target_; }
    Kind kind() const override { return Kind::guardian; }
    // The child's device's apps of today, not this computer's.
    std::shared_ptr<BlockingAppsHolder> watchApps(const BlockingServices& services) const override;
    void refreshApps(const BlockingServices& services) const override;
    // The device reports usage (Android) and its collection is open.
    bool collecting() const;
    QString modesKicker(const l10n::AppLocalizations& texts) const override;
    QString modesNote(const l10n::AppLocalizations& texts) const override;
    QString usageNote() const override;
    QString typedAppsNote(const l10n::AppLocalizations& texts) const override;
    QString modeEditorLocation(const std::optional<QString>& modeId = std::nullopt) const override;
    std::optional<QString> saveConfirmation(const l10n::AppLocalizations& texts) const override;
    std::optional<QString> sitesNote(const l10n::AppLocalizations& texts) const override;
    std::optional<QString> appsNotArrivedNote(const l10n::AppLocalizations& texts) const override;
    QString noAppsNote(const l10n::AppLocalizations& texts) const override;
    ReadFailure::Kind appsFailureKind(std::exception_ptr error) const override { return readFailureOf(error); }

    // The usage note of the app sheet: its text and tone ("neutral" or "caution").
    QString usageNoteText(const l10n::AppLocalizations& texts) const override;
    QString usageNoteTone() const override;

private:
    GuardianDevice device_;
    RuleSetTarget target_;
};

// Another device's set: only the sites pane takes it, and a successful change
// says nothing, because nothing changed on this device.
class OtherDeviceSubject final : public BlockingSubject {
public:
    explicit OtherDeviceSubject(RuleSetTarget target) : target_(std::move(target)) {}

    RuleSetTarget target() const override { return target_; }
    Kind kind() const override { return Kind::otherDevice; }
    QString modesKicker(const l10n::AppLocalizations&) const override { return {}; }
    QString modesNote(const l10n::AppLocalizations&) const override { return {}; }
    QString usageNote() const override { return {}; }
    QString typedAppsNote(const l10n::AppLocalizations&) const override { return {}; }
    QString modeEditorLocation(const std::optional<QString>& = std::nullopt) const override { return {}; }
    std::optional<QString> saveConfirmation(const l10n::AppLocalizations&) const override { return std::nullopt; }
    std::optional<QString> sitesNote(const l10n::AppLocalizations&) const override { return std::nullopt; }

private:
    RuleSetTarget target_;
};

}  // namespace murvello::guardian
