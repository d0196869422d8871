#pragma once

// The service's report on itself, as the "get_state" reply and the `status`
// subcommand show it.

#include <nlohmann/json.hpp>

namespace murvello_service::state {

struct ServiceState;

// Built fresh for each request, each part read under its own lock for no
// longer than a copy. Every object has its keys in ascending byte order.
nlohmann::json get_state_json(ServiceState& state);

}  // namespace murvello_service::state
