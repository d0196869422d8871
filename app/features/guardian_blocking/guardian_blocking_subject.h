#pragma once

// The blocking editor's subjects for a set that is not this device's own: a
// child's parental set as the guardian sees it, and another device's set
// edited from the parental rules screen.

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <memory>
#include <optional>

#include "features/blocking/blocking_subject.h"
#include "features/guardian/guardian_logic.h"

namespace murvello::guardian {

class GuardianBlockingSubject final : public BlockingSubject {
public:
    GuardianBlockingSubject(GuardianDevice device, RuleSetTarget target)
        : device_(std::move(device)), target_(std::move(target)) {}

    const GuardianDevice& device() const { return device_; }
    RuleSetTarget target() const override { return target_; }
    Kind kind() const override { return Kind::guardian; }
    QString modesKicker(const l10n::AppLocalizations& texts) const override;
    QString modesNote(const l10n::AppLocalizations& texts) const override;
    QString usageNote() const override;
    QString typedAppsNote(const l10n::AppLocalizations& texts) const override;
    QString modeEditorLocation(const std::optional<QString>& modeId = std::nullopt) const override;
    std::optional<QString> saveConfirmation(const l10n::AppLocalizations& texts) const override;
    std::optional<QString> sitesNote(const l10n::AppLocalizations& texts) const override;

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
