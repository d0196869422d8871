/*
 * Builds the pipe's error values: the exception carries the numeric code and the user's text
 * separately, while what() and toString() join the two.
 */
#include "platform/pipe_handle.h"

namespace murvello::platform {

// The base class is initialised first, so it formats the message before message_ moves it away.
PipeTransportException::PipeTransportException(std::uint32_t code, QString message)
    : std::runtime_error(QStringLiteral("PipeTransportException(%1): %2").arg(code).arg(message).toStdString()),
      code_(code),
      message_(std::move(message)) {}

QString PipeTransportException::toString() const {
    return QStringLiteral("PipeTransportException(") + QString::number(code_) + QStringLiteral("): ") + message_;
}

// Several codes share one text: 2 and 3 both mean not running. An unlisted code such as 31 is
// shown by its number.
QString descreveErroDoPipe(std::uint32_t code) {
    switch (code) {
        case 2:
        case 3: return QStringLiteral("O serviço de proteção do Murvello não está em execução.");
        case 5: return QStringLiteral("O serviço de proteção recusou a conexão deste aplicativo.");
        case 109:
        case 232:
        case 233: return QStringLiteral("A conexão com o serviço de proteção caiu.");
        case 231:
            return QStringLiteral(
                "O serviço de proteção está com todas as conexões ocupadas; tente de novo em instantes.");
        default: break;
    }
    return QStringLiteral("Não foi possível falar com o serviço de proteção (erro ") + QString::number(code) +
           QStringLiteral(" do Windows).");
}

}  // namespace murvello::platform
