// The catalog manifest as it arrives from the network: any bytes.
#include <cstddef>
#include <cstdint>

#include <nlohmann/json.hpp>

#include "core/blocklists/blocklist_errors.h"
#include "core/blocklists/blocklist_manifest.h"

// Exceptions are switched off for the JSON parser, so broken input ends as a discarded document.
// Beyond that point only BlocklistError is an accepted refusal; any other exception leaves the
// function and ends the run.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const nlohmann::json document = nlohmann::json::parse(data, data + size, nullptr, false);
    if (document.is_discarded() || !document.is_object()) return 0;
    try {
        const murvello::BlocklistManifest manifest = murvello::BlocklistManifest::fromJson(document);
        for (const auto& a : manifest.artifacts) {
            // fromJson() has to reject invalid artifacts itself; one that gets through becomes a
            // crash the fuzzer records.
            if (!a.isValid()) __builtin_trap();
            (void)murvello::blocklist_catalog::compareVersions(a.version, a.deltaFrom.value_or(QString()));
            (void)murvello::blocklist_catalog::sanitize(a.name);
        }
    } catch (const murvello::BlocklistError&) {
    }
    return 0;
}
