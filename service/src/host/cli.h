#pragma once

// The command line of murvello-service: one subcommand, its output and its
// exit code.

#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

namespace murvello_service::cli {

// Exit code of an unknown subcommand.
inline constexpr int kExitUsage = 64;

// The usage text, ending with a line break.
std::string usage_text();

// The argument after the first "--pin" among `args` (the subcommand included),
// or none when there is no "--pin" or it is the last argument.
std::optional<std::string> pin_argument(const std::vector<std::string>& args);

// Runs the subcommand `args[0]` (no argument means "run") and returns the exit
// code. `watchdog` does not return.
int main(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

}  // namespace murvello_service::cli
