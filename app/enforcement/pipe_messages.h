#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <variant>

#include "core/rule_set/rule_set_enums.h"

// The app's side of the service's pipe protocol: newline-delimited JSON, one
// object per line, protocol version 1.
namespace murvello {

inline constexpr int kPipeProtocolVersion = 1;

struct PipeRequest {
    std::int64_t v = kPipeProtocolVersion;
    QString id;
    QString type;
    std::optional<Json> payload;  // an object when present
    // Sent as "once": true. The id names one operation: the service answers
    // a second request under the same id (a resend after a lost reply) with
    // the first one's reply instead of running it again.
    bool once = false;

    Json toJson() const;
    // Compact JSON and one LF.
    QString encodeLine() const;
    QByteArray encodeBytes() const;
    static PipeRequest fromJson(const Json& json);
};

struct PipeError {
    QString code;
    QString message;

    // "PipeError(" + code + "): " + message
    QString toString() const;
    static PipeError fromJson(const Json& json);
};

struct PipeResponse {
    QString id;
    bool ok = false;
    std::optional<PipeError> error;
    Json payload = Json::object();

    Json toJson() const;
    static PipeResponse fromJson(const Json& json);
};

struct PipeEventPush {
    Json event = Json::object();  // holds at least "kind" and "occurred_at"

    Json toJson() const;
    static PipeEventPush fromJson(const Json& json);
};

using PipeMessage = std::variant<PipeResponse, PipeEventPush, PipeRequest>;

// A received line that breaks the protocol.
class PipeProtocolException : public std::runtime_error {
public:
    explicit PipeProtocolException(QString message);
    const QString& message() const { return message_; }
    // "Protocolo do pipe inválido: " + message
    QString toString() const;

private:
    QString message_;
};

// A line of another protocol version.
class PipeVersionException : public PipeProtocolException {
public:
    using PipeProtocolException::PipeProtocolException;
};

// Decodes one received line; throws PipeProtocolException.
PipeMessage decodePipeMessage(const QString& line);

// Cuts the received byte stream into lines. A line may end in CR LF; empty
// lines are skipped; malformed UTF-8 becomes U+FFFD. A buffer that grows past
// 8 MiB without a line end is dropped with a PipeProtocolException.
class NdjsonFramer {
public:
    static constexpr qsizetype kMaxBufferedBytes = 8 * 1024 * 1024;

    QStringList addChunk(const QByteArray& chunk);
    qsizetype buffered() const { return buffer_.size(); }

private:
    QByteArray buffer_;
};

}  // namespace murvello
