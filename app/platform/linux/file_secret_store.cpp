#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <nlohmann/json.hpp>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/secret_store.h"

namespace murvello::platform {

namespace {

// One JSON object {key: value} in a file only its owner may read or write.
// Every write replaces the file through a new one created 0600, so the secret
// is never in a file with wider rights, and a crash leaves the old or the new
// file, never half of one.
class FileSecretStore : public SecretStore {
public:
    explicit FileSecretStore(QString path) : path_(std::move(path)) { restrictToOwner(); }

    std::optional<QString> read(const QString& key) override {
        const auto all = load();
        auto found = all.find(key.toStdString());
        if (found == all.end() || !found->is_string()) return std::nullopt;
        return QString::fromStdString(found->get<std::string>());
    }

    void write(const QString& key, const QString& value) override {
        auto all = load();
        all[key.toStdString()] = value.toStdString();
        save(all);
    }

    void remove(const QString& key) override {
        auto all = load();
        if (all.erase(key.toStdString()) == 0) return;
        save(all);
    }

private:
    // A file left readable by others (copied, restored from a backup, written
    // by an older version) is closed to them as soon as it is opened, not only
    // at its next write.
    void restrictToOwner() const {
        const QByteArray target = QFile::encodeName(path_);
        struct stat status {};
        if (::stat(target.constData(), &status) != 0) return;
        if ((status.st_mode & 0777) != 0600) ::chmod(target.constData(), 0600);
    }

    nlohmann::json load() const {
        restrictToOwner();
        QFile file(path_);
        if (!file.open(QIODevice::ReadOnly)) return nlohmann::json::object();
        const QByteArray bytes = file.readAll();
        auto parsed = nlohmann::json::parse(bytes.begin(), bytes.end(), nullptr, false);
        // A damaged file reads as empty: the user signs in again.
        if (!parsed.is_object()) return nlohmann::json::object();
        return parsed;
    }

    void save(const nlohmann::json& all) const {
        const QFileInfo info(path_);
        const QString folder = info.absolutePath();
        if (!QDir().mkpath(folder)) throw std::runtime_error("não foi possível criar a pasta dos segredos");
        const QByteArray target = QFile::encodeName(info.absoluteFilePath());
        const QByteArray temporary = target + ".new";
        ::unlink(temporary.constData());
        const int fd = ::open(temporary.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0) throw std::runtime_error(std::string("não foi possível gravar os segredos: ") + std::strerror(errno));
        const std::string text = all.dump();
        const char* data = text.data();
        std::size_t left = text.size();
        bool ok = true;
        while (left > 0) {
            const ssize_t written = ::write(fd, data, left);
            if (written < 0) {
                if (errno == EINTR) continue;
                ok = false;
                break;
            }
            data += written;
            left -= static_cast<std::size_t>(written);
        }
        ok = ok && ::fchmod(fd, 0600) == 0 && ::fsync(fd) == 0;
        ok = (::close(fd) == 0) && ok;
        if (!ok || ::rename(temporary.constData(), target.constData()) != 0) {
            ::unlink(temporary.constData());
            throw std::runtime_error("não foi possível gravar os segredos");
        }
    }

    QString path_;
};

}  // namespace

std::shared_ptr<SecretStore> fileSecretStore(const QString& filePath) {
    return std::make_shared<FileSecretStore>(filePath);
}

}  // namespace murvello::platform
