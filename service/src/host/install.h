#pragma once

// Registration of the program as the Windows service "Murvello" and its
// removal together with what it put into the system. Both print their own
// progress; only the failures that end them are thrown (ServiceError).

#include <ostream>

namespace murvello_service::service {

void install_service(std::ostream& out, std::ostream& err);
void uninstall_service(std::ostream& out, std::ostream& err);

// The "config.json" that install writes when the data folder has none.
const char* default_config_json();

}  // namespace murvello_service::service
