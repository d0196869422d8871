#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "host/filter_plan.h"
#include "platform/process.h"
#include "platform/wfp.h"
#include "state/state.h"

namespace murvello_service::wfp {

// The log target of the filter code (wfp, filter_plan, wfp_resolve).
inline constexpr std::string_view kLogTarget = "murvello_service::wfp";

inline constexpr const char* kProviderKey = "{7B1E5A10-3C4D-4F21-9A6E-51D0C7B8E001}";
inline constexpr const char* kSublayerKey = "{7B1E5A10-3C4D-4F21-9A6E-51D0C7B8E002}";
inline constexpr std::uint16_t kSublayerWeight = 0x7F00;

// A failed engine call: "<call> falhou com código 0x%08x (<message>)".
class WfpError : public ServiceError {
public:
    WfpError(std::string operacao, std::uint32_t codigo, std::string detalhe);

    const std::string& operacao() const { return operacao_; }
    std::uint32_t codigo() const { return codigo_; }
    const std::string& detalhe() const { return detalhe_; }

private:
    std::string operacao_;
    std::uint32_t codigo_;
    std::string detalhe_;
};

// The record of what the filters enforce after an apply or a removal.
using FilterRecord = state::WfpState;

using EngineHandle = std::unique_ptr<platform::wfp::Engine>;

// Each throws WfpError naming the failed call.
EngineHandle open_engine();

// Whether the engine answered that this system has no Filtering Platform
// (ERROR_NOT_SUPPORTED, as wine does). The filters then stay off while the
// DNS proxy and the pipe go on; the first such answer is logged as a warning,
// and the callers that retry stay quiet about it from then on.
bool platform_unavailable();

// The limitation the hello reply adds while the Filtering Platform is unavailable.
inline constexpr const char* kUnavailableLimitation =
    "Este sistema não oferece a Filtering Platform do Windows: os filtros de aplicativos estão desligados e só o "
    "filtro de DNS bloqueia.";

namespace testing {
// Forgets an earlier unavailable answer.
void reset_platform_unavailable();
}  // namespace testing
std::vector<std::uint64_t> enumerate_provider_filters(platform::wfp::Engine& engine);
std::uint32_t delete_provider_filters(platform::wfp::Engine& engine);
std::vector<std::uint8_t> app_id_from_path(const std::filesystem::path& path);

// Replaces the provider's whole filter set with the plan's in one transaction
// and returns the new record; on failure the previous set stays installed.
FilterRecord apply_filters(const PlanInputs& inputs);
// Deletes every filter of the provider (provider and sublayer stay) and returns
// the empty record to store.
FilterRecord remove_filters();

// The same for the running service: the plan's inputs come from its applied
// document, settings and proxy flag. apply_filters leaves recording the result
// to the caller; remove_filters records the empty record itself.
PlanInputs plan_inputs(const state::ServiceState& state);
FilterRecord apply_filters(const state::ServiceState& state);
void remove_filters(state::ServiceState& state);

// ---- executable resolution -------------------------------------------------

using Resolution = std::map<std::string, std::vector<std::filesystem::path>>;

std::optional<std::string> executable_key(const std::filesystem::path& path);
std::vector<std::filesystem::path> running_process_paths(const std::set<std::string>& ids);
// The same over a given process list and image-path lookup.
std::vector<std::filesystem::path> running_process_paths(
    const std::set<std::string>& ids, const std::vector<platform::ProcessEntry>& processes,
    const std::function<std::optional<std::filesystem::path>(std::uint32_t)>& image_path);
Resolution resolve_executables(const std::set<std::string>& ids,
                               const std::vector<std::filesystem::path>& app_search_paths);
// The same with the running processes' image paths given (they come first).
Resolution resolve_executables(const std::set<std::string>& ids,
                               const std::vector<std::filesystem::path>& app_search_paths,
                               const std::vector<std::filesystem::path>& running_paths);
void scan_directory(const std::filesystem::path& folder, const std::set<std::string>& ids, int depth,
                    std::uint32_t& listed, Resolution& resolution);

}  // namespace murvello_service::wfp
