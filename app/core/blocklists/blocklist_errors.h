#pragma once

// The failures of catalog reads, downloads and merges, told apart by kind so
// that each reaches the log with its own Portuguese text and the screens with
// a reason they word in the interface's language.

#include <QString>
#include <QUrl>

#include <exception>
#include <stdexcept>

namespace murvello {

// Base of the failures raised by the block-list code. typeName() is the name
// the fallback texts show ("falha inesperada (TypeName: ...)").
class BlocklistError : public std::runtime_error {
public:
    explicit BlocklistError(const QString& message)
        : std::runtime_error(message.toStdString()), message_(message) {}
    const QString& message() const { return message_; }
    virtual QString typeName() const { return QStringLiteral("BlocklistError"); }

private:
    QString message_;
};

// The request never got an answer: refused, reset, unreachable, name lookup.
class BlocklistNetworkError : public BlocklistError {
public:
    BlocklistNetworkError(const QString& message, QString osMessage, bool hostLookup, QUrl address)
        : BlocklistError(message), osMessage_(std::move(osMessage)), hostLookup_(hostLookup),
          address_(std::move(address)) {}
    const QString& osMessage() const { return osMessage_; }
    bool isHostLookup() const { return hostLookup_; }
    const QUrl& address() const { return address_; }
    QString typeName() const override { return QStringLiteral("SocketException"); }

private:
    QString osMessage_;
    bool hostLookup_;
    QUrl address_;
};

// An answer other than 200, or a redirect that could not be followed.
class BlocklistHttpError : public BlocklistError {
public:
    BlocklistHttpError(const QString& message, int status, QUrl address)
        : BlocklistError(message), status_(status), address_(std::move(address)) {}
    int status() const { return status_; }
    const QUrl& address() const { return address_; }
    QString typeName() const override { return QStringLiteral("HttpException"); }

private:
    int status_;
    QUrl address_;
};

// No response head, or a silence inside a body, past the response time-out.
class BlocklistTimeoutError : public BlocklistError {
public:
    using BlocklistError::BlocklistError;
    QString typeName() const override { return QStringLiteral("TimeoutException"); }
};

// Bytes that are not what they must be: invalid UTF-8, malformed JSON, a
// manifest that is not an object, a malformed address.
class BlocklistFormatError : public BlocklistError {
public:
    using BlocklistError::BlocklistError;
    QString typeName() const override { return QStringLiteral("FormatException"); }
};

// A manifest key holding a value of another JSON type.
class BlocklistTypeError : public BlocklistError {
public:
    using BlocklistError::BlocklistError;
    QString typeName() const override { return QStringLiteral("TypeError"); }
};

// An address this build will not download from (plain http to a host that is
// not loopback, or a scheme other than http/https).
class BlocklistAddressError : public BlocklistError {
public:
    using BlocklistError::BlocklistError;
    QString typeName() const override { return QStringLiteral("UnsafeAddressException"); }
};

// A file could not be read, written or renamed.
class BlocklistFileError : public BlocklistError {
public:
    using BlocklistError::BlocklistError;
    QString typeName() const override { return QStringLiteral("FileSystemException"); }
};

// A catalog change refused before anything was fetched (older version, shrink).
class BlocklistRefusal : public BlocklistError {
public:
    enum class Kind { olderVersion, shrank };
    // offered and installed: the versions, or the entry counts of a shrink.
    BlocklistRefusal(const QString& message, Kind kind, QString offered, QString installed)
        : BlocklistError(message), kind_(kind), offered_(std::move(offered)), installed_(std::move(installed)) {}
    Kind kind() const { return kind_; }
    const QString& offered() const { return offered_; }
    const QString& installed() const { return installed_; }
    QString typeName() const override { return QStringLiteral("BlocklistRefusal"); }

private:
    Kind kind_;
    QString offered_;
    QString installed_;
};

// A downloaded list whose SHA-256 is not the catalog's.
class BlocklistIntegrityException : public BlocklistError {
public:
    BlocklistIntegrityException(QString category, QString expected, QString actual);
    const QString& category() const { return category_; }
    const QString& expected() const { return expected_; }
    const QString& actual() const { return actual_; }
    QString toString() const;
    QString typeName() const override { return QStringLiteral("BlocklistIntegrityException"); }

private:
    QString category_;
    QString expected_;
    QString actual_;
};

// The name shown for an error of any kind in the fallback texts.
QString errorTypeName(std::exception_ptr error);

}  // namespace murvello
