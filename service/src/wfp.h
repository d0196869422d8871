#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "error.h"
#include "filter_plan.h"
#include "platform/wfp.h"

namespace murvello_service::wfp {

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
struct FilterRecord {
    bool installed = false;
    std::uint32_t filter_count = 0;
    std::vector<std::string> blocked_apps;
    std::vector<std::string> blocked_names;
    std::vector<std::string> unresolved_apps;
    bool quic_blocked = false;
    bool doh_blocked = false;
    bool dns_pinned = false;
    std::optional<std::string> last_error;
    std::optional<std::chrono::system_clock::time_point> last_applied_at;
};

using EngineHandle = std::unique_ptr<platform::wfp::Engine>;

// Each throws WfpError naming the failed call.
EngineHandle open_engine();
std::vector<std::uint64_t> enumerate_provider_filters(platform::wfp::Engine& engine);
std::uint32_t delete_provider_filters(platform::wfp::Engine& engine);
std::vector<std::uint8_t> app_id_from_path(const std::filesystem::path& path);

// Replaces the provider's whole filter set with the plan's in one transaction
// and returns the new record; on failure the previous set stays installed.
FilterRecord apply_filters(const PlanInputs& inputs);
// Deletes every filter of the provider (provider and sublayer stay) and returns
// the empty record to store.
FilterRecord remove_filters();

// ---- executable resolution -------------------------------------------------

using Resolution = std::map<std::string, std::vector<std::filesystem::path>>;

std::optional<std::string> executable_key(const std::filesystem::path& path);
std::vector<std::filesystem::path> running_process_paths(const std::set<std::string>& ids);
Resolution resolve_executables(const std::set<std::string>& ids,
                               const std::vector<std::filesystem::path>& app_search_paths);
void scan_directory(const std::filesystem::path& folder, const std::set<std::string>& ids, int depth,
                    std::uint32_t& listed, Resolution& resolution);

}  // namespace murvello_service::wfp
