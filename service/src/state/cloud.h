#pragma once

// The cloud credential: where it comes from at start-up (cloud.json wins as a
// whole over the configuration), how cloud.json is written and read, and how
// a new credential is stored and made live.

#include "base/config.h"
#include "state/state.h"

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace murvello_service::cloud {

using CloudSettings = state::CloudSettings;

// Each value trimmed; a value that is empty after trimming is absent.
CloudSettings normalize_settings(const CloudSettings& settings);

// The credential of the configuration alone (config.json and the environment,
// already resolved by config::load_config). Never reads cloud.json.
CloudSettings settings_from_config(const config::ServiceConfig& config);

// The start-up credential: cloud.json when it exists and reads as a
// credential (then the configuration is not consulted at all), else the
// configuration's.
CloudSettings load_settings(const std::filesystem::path& data_dir, const config::ServiceConfig& config);

// The exact bytes of cloud.json for these values (normalised first).
std::string serialize_settings(const CloudSettings& settings);

// Reads cloud.json text; throws ServiceError for anything but an object whose
// three known keys (each at most once) hold strings or null.
CloudSettings parse_settings(std::string_view text);

// Writes cloud.json (owner-only) through the atomic writer; throws
// ServiceError with the file error's text.
void write_settings_file(const std::filesystem::path& data_dir, const CloudSettings& settings);

// The names among "SUPABASE_URL", "SUPABASE_ANON_KEY", "DEVICE_TOKEN" (in this
// order) whose value the configuration lacks.
std::vector<std::string> missing_from_config(const config::ServiceConfig& config);

// Start-up's warning when the configuration lacks part of the credential;
// logs nothing when it is complete.
void warn_if_config_incomplete(const config::ServiceConfig& config);

// The storing half of set_cloud_config: writes cloud.json with `next`
// (normalised), then makes it the live credential and counts the change.
// Stores run one at a time. Throws ServiceError when the file cannot be
// written ("não foi possível gravar cloud.json" is logged); the live
// credential is then left as it was.
void store_cloud_config(state::ServiceState& state, const CloudSettings& next);

}  // namespace murvello_service::cloud
