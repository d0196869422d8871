#pragma once

// What the update check found, what a download has received, and the
// installer that would put a package in place.

#include <QCoro/QCoroTask>
#include <QString>
#include <QUrl>

#include <nlohmann/json.hpp>

#include <optional>

namespace murvello {

enum class UpdateCheckOutcome { notConfigured, unsupported, upToDate, available, rejected, failed };

struct UpdateRelease {
    qint64 version = 0;
    QString versionName;
    QUrl address;     // absolute
    QString sha256;   // lower case
    qint64 size = 0;  // bytes
    bool operator==(const UpdateRelease&) const = default;
};

struct UpdateStatus {
    UpdateCheckOutcome outcome = UpdateCheckOutcome::notConfigured;
    std::optional<UpdateRelease> release;
    std::optional<QString> packagePath;
    std::optional<QString> message;

    bool isReadyToInstall() const { return outcome == UpdateCheckOutcome::available && packagePath.has_value(); }
    bool operator==(const UpdateStatus&) const = default;
};

struct UpdateProgress {
    qint64 received = 0;
    qint64 total = 0;
    // received / total within 0..1; none without a total.
    std::optional<double> fraction() const;
    bool operator==(const UpdateProgress&) const = default;
};

enum class InstallAvailability { unsupported };
struct InstallState {
    InstallAvailability availability = InstallAvailability::unsupported;
    std::optional<QString> detail;
};
enum class InstallOutcome { committed, failed };

class UpdateInstaller {
public:
    virtual ~UpdateInstaller() = default;
    virtual QCoro::Task<InstallOutcome> install(QString packagePath, QString sha256) = 0;
    virtual QCoro::Task<InstallState> availability() = 0;
};

// This platform's installer: downloaded packages are never run here.
class NoopUpdateInstaller : public UpdateInstaller {
public:
    QCoro::Task<InstallOutcome> install(QString packagePath, QString sha256) override;
    QCoro::Task<InstallState> availability() override;
};

// The release a manifest announces, or none when a field breaks its rule.
// `manifestAddress` resolves a relative "url", which must keep the manifest's
// scheme and host.
std::optional<UpdateRelease> updateReleaseOf(const nlohmann::ordered_json& manifest, const QUrl& manifestAddress);

}  // namespace murvello
