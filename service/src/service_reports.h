#pragma once

// What start-up and the uninstall guard need of the reports to the backend
// (the cloud credential, the report thread and the spool). The reporting
// module fills these in; until then the thread only waits for the shutdown
// signal, keeping its subscription so that nothing else changes when it lands.

#include "config.h"
#include "events.h"
#include "state.h"

#include <nlohmann/json.hpp>

#include <filesystem>
#include <memory>
#include <string_view>
#include <thread>

namespace murvello_service::service {

// The credential the service starts with: the three values of "cloud.json"
// when it is a valid record, else the configuration's. Logs what it skipped.
state::CloudSettings load_cloud_credential(const config::ServiceConfig& config);

// Starts the thread "murvello-sync" with the subscription taken by start-up.
// Throws std::system_error when the thread cannot be created.
std::thread start_sync_thread(std::shared_ptr<state::ServiceState> state, state::EventSubscription subscription);

// Appends one tamper item to "sync-spool.ndjson" of the data folder, the file
// created when missing. Throws ServiceError with the system's text.
void spool_tamper(const std::filesystem::path& data_dir, std::string_view tamper_kind, const nlohmann::json& detail);

}  // namespace murvello_service::service
