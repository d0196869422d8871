// Supervision replies come from the backend, so they are outside input: the
// readers must refuse anything malformed with their own format error, never
// crash or throw another kind. The first byte picks the reader.

#include <cstddef>
#include <cstdint>

#include <nlohmann/json.hpp>

#include "core/remote/supervision_wire.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const auto reply = nlohmann::json::parse(data + 1, data + size, nullptr, false);
    if (reply.is_discarded()) return 0;
    using murvello::remote::SupervisionWire;
    try {
        switch (data[0] % 8) {
            case 0: SupervisionWire::parseAppsToday(reply); break;
            case 1: SupervisionWire::parseActivity(reply); break;
            case 2: SupervisionWire::parseWeekReport(reply); break;
            case 3: SupervisionWire::parseUsageSummary(reply); break;
            case 4: SupervisionWire::parseTimeRequest(reply); break;
            case 5: SupervisionWire::parseGrantCommand(reply); break;
            case 6: SupervisionWire::parseTimeRequestAnswer(reply); break;
            default:
                if (reply.is_string()) {
                    SupervisionWire::parseWallTime(QString::fromStdString(reply.get<std::string>()));
                    SupervisionWire::parseZonedInstant(QString::fromStdString(reply.get<std::string>()));
                }
        }
    } catch (const murvello::remote::ReplyFormatError&) {
    }
    return 0;
}
