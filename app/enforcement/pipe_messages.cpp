/*
 * Turns pipe messages into JSON and back, and cuts the received bytes into lines. A received chunk
 * goes through the framer, and each line then through decodePipeMessage, which checks the JSON,
 * the version and the type before it hands the object to the matching fromJson. A required field
 * that is absent or of the wrong type ends in an exception, while an unusable optional one is
 * skipped or replaced by a default.
 */
#include "enforcement/pipe_messages.h"

#include <array>
#include <string>

namespace murvello {

namespace {

// Only the decoder consults this list. A type that is missing here can still be encoded and sent,
// but a received line that carries it is refused as unknown.
const std::array<const char*, 12> kRequestTypes = {
    "hello",   "ping",        "get_state",        "apply_ruleset",    "clear_ruleset", "set_pin",
    "hash_pin", "begin_unlock", "verify_pin", "update_blocklist", "subscribe_events", "set_cloud_config"};

QString q(const std::string& text) { return QString::fromStdString(text); }

// Objects come back from the parser with text keys already; a copy keeps the
// caller's value independent of the envelope.
Json objectCopy(const Json& value) { return value.is_object() ? value : Json::object(); }

// The result points into the object and must not outlive it. A key whose value is JSON null counts
// as present, so callers also test the value's type.
const Json* member(const Json& object, const char* key) {
    auto found = object.find(key);
    return found == object.end() ? nullptr : &*found;
}

}  // namespace

Json PipeRequest::toJson() const {
    Json out = Json::object();
    out["v"] = v;
    out["id"] = id.toStdString();
    out["type"] = type.toStdString();
    // Unset options are left out rather than sent as false or null, so a plain request holds just
    // v, id and type.
    if (once) out["once"] = true;
    if (payload) out["payload"] = *payload;
    return out;
}

QString PipeRequest::encodeLine() const { return q(toJson().dump()) + QLatin1Char('\n'); }

// Gives the bytes of encodeLine without the detour through QString. The compact dump escapes line
// breaks inside strings, so the LF added here is the only one and marks the end of the message.
QByteArray PipeRequest::encodeBytes() const {
    std::string line = toJson().dump();
    line.push_back('\n');
    return QByteArray(line.data(), static_cast<qsizetype>(line.size()));
}

PipeRequest PipeRequest::fromJson(const Json& json) {
    const Json* id = member(json, "id");
    if (!id || !id->is_string() || id->get_ref<const std::string&>().empty()) {
        throw PipeProtocolException(QStringLiteral("requisição sem \"id\""));
    }
    PipeRequest request;
    // at() and get() throw the JSON library's own exceptions, not PipeProtocolException, so v and
    // type must be checked beforehand, as decodePipeMessage does.
    request.v = json.at("v").get<std::int64_t>();
    request.id = q(id->get<std::string>());
    request.type = q(json.at("type").get<std::string>());
    if (const Json* payload = member(json, "payload"); payload && payload->is_object()) request.payload = *payload;
    if (const Json* once = member(json, "once"); once && once->is_boolean()) request.once = once->get<bool>();
    return request;
}

QString PipeError::toString() const { return QStringLiteral("PipeError(") + code + QStringLiteral("): ") + message; }

PipeError PipeError::fromJson(const Json& json) {
    PipeError error;
    const Json* code = member(json, "code");
    // A poor error object still gives a usable error: an empty one becomes code "internal" with
    // the general message below.
    error.code = code && code->is_string() ? q(code->get<std::string>()) : QStringLiteral("internal");
    const Json* message = member(json, "message");
    error.message = message && message->is_string() ? q(message->get<std::string>())
                                                    : QStringLiteral("O serviço não detalhou o erro.");
    return error;
}

Json PipeResponse::toJson() const {
    Json out = Json::object();
    out["v"] = kPipeProtocolVersion;
    out["id"] = id.toStdString();
    out["type"] = "result";
    out["ok"] = ok;
    if (error) out["error"] = Json{{"code", error->code.toStdString()}, {"message", error->message.toStdString()}};
    // An empty payload is left out; fromJson gives an empty object for a missing one, so both
    // forms read back alike.
    if (payload.is_object() && !payload.empty()) out["payload"] = payload;
    return out;
}

PipeResponse PipeResponse::fromJson(const Json& json) {
    const Json* id = member(json, "id");
    if (!id || !id->is_string() || id->get_ref<const std::string&>().empty()) {
        throw PipeProtocolException(QStringLiteral("resposta sem \"id\" para correlacionar"));
    }
    const Json* ok = member(json, "ok");
    // A number or a text such as "true" is refused here, so success is never inferred from a
    // loosely typed value.
    if (!ok || !ok->is_boolean()) throw PipeProtocolException(QStringLiteral("resposta sem \"ok\" booleano"));
    PipeResponse response;
    response.id = q(id->get<std::string>());
    response.ok = ok->get<bool>();
    if (const Json* error = member(json, "error"); error && error->is_object()) {
        response.error = PipeError::fromJson(*error);
    }
    if (const Json* payload = member(json, "payload")) response.payload = objectCopy(*payload);
    return response;
}

Json PipeEventPush::toJson() const {
    Json out = Json::object();
    out["v"] = kPipeProtocolVersion;
    out["type"] = "event";
    out["event"] = event;
    return out;
}

PipeEventPush PipeEventPush::fromJson(const Json& json) {
    const Json* event = member(json, "event");
    if (!event || !event->is_object()) {
        throw PipeProtocolException(QStringLiteral("push de evento sem objeto \"event\""));
    }
    const Json* kind = member(*event, "kind");
    if (!kind || !kind->is_string()) throw PipeProtocolException(QStringLiteral("evento sem \"kind\""));
    const Json* occurred = member(*event, "occurred_at");
    if (!occurred || !occurred->is_string()) {
        throw PipeProtocolException(QStringLiteral("evento sem \"occurred_at\""));
    }
    PipeEventPush push;
    // The whole object is kept, so fields beyond the two checked above reach the event decoder
    // unchanged.
    push.event = *event;
    return push;
}

PipeProtocolException::PipeProtocolException(QString message)
    : std::runtime_error(("Protocolo do pipe inválido: " + message).toStdString()), message_(std::move(message)) {}

QString PipeProtocolException::toString() const { return QStringLiteral("Protocolo do pipe inválido: ") + message_; }

PipeMessage decodePipeMessage(const QString& line) {
    Json json;
    try {
        json = Json::parse(line.toStdString());
    } catch (const Json::parse_error& error) {
        throw PipeProtocolException(QStringLiteral("JSON inválido: ") + QString::fromUtf8(error.what()));
    }
    if (!json.is_object()) throw PipeProtocolException(QStringLiteral("mensagem não é um objeto JSON"));
    const Json* v = member(json, "v");
    if (!v || !v->is_number_integer()) {
        throw PipeProtocolException(QStringLiteral("campo \"v\" ausente ou não numérico"));
    }
    // The value is compared in the type it was parsed as. A 2 fails here, while 1.0 was refused
    // above as not an integer. The literal 1 must change together with kPipeProtocolVersion.
    if (!(v->is_number_unsigned() ? v->get<std::uint64_t>() == 1 : v->get<std::int64_t>() == 1)) {
        throw PipeVersionException(QStringLiteral("versão %1 não suportada (este app fala v%2)")
                                       .arg(q(v->dump()))
                                       .arg(kPipeProtocolVersion));
    }
    const Json* type = member(json, "type");
    if (!type || !type->is_string()) throw PipeProtocolException(QStringLiteral("campo \"type\" ausente"));
    const std::string& kind = type->get_ref<const std::string&>();
    if (kind == "result") return PipeResponse::fromJson(json);
    if (kind == "event") return PipeEventPush::fromJson(json);
    for (const char* request : kRequestTypes) {
        if (kind == request) return PipeRequest::fromJson(json);
    }
    throw PipeProtocolException(QStringLiteral("tipo de mensagem desconhecido: \"%1\"").arg(q(kind)));
}

QStringList NdjsonFramer::addChunk(const QByteArray& chunk) {
    if (chunk.isEmpty()) return {};
    buffer_.append(chunk);
    // The limit counts the old remainder plus the new chunk, even when the chunk holds a line end.
    // The start of the line is lost after this, so the connection cannot go on; the link's read
    // loop closes it.
    if (buffer_.size() > kMaxBufferedBytes) {
        buffer_.clear();
        buffer_.squeeze();
        throw PipeProtocolException(QStringLiteral("linha maior que 8192 KiB; conexão descartada"));
    }
    // Searching the new chunk is enough: the remainder kept between calls holds no LF, since the
    // loop below cuts up to the last one.
    if (!chunk.contains('\n')) return {};
    QByteArray bytes;
    bytes.swap(buffer_);
    QStringList lines;
    qsizetype start = 0;
    // For ab CR LF LF cd the line ends are at 3 and 4. The first gives "ab" without its CR, the
    // second is empty and skipped, and "cd" from position 5 waits for the next chunk.
    for (qsizetype lf = bytes.indexOf('\n'); lf >= 0; lf = bytes.indexOf('\n', start)) {
        qsizetype end = lf;
        if (end > start && bytes.at(end - 1) == '\r') --end;
        // Decoding a whole line at once keeps a character intact whose UTF-8 bytes came in two
        // chunks.
        if (end > start) lines.push_back(QString::fromUtf8(bytes.constData() + start, end - start));
        start = lf + 1;
    }
    buffer_ = bytes.mid(start);
    return lines;
}

}  // namespace murvello
