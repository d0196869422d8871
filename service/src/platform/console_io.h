#pragma once

// The program's arguments and standard streams as the command line uses them:
// arguments in UTF-8, output bytes written as they are (no CR added on Windows).

#include <string>
#include <vector>

namespace murvello_service::system {

// The arguments after the program name. On Windows they are read as UTF-16
// from the system and turned into UTF-8; elsewhere argv is taken as it is.
std::vector<std::string> command_line_arguments(int argc, char** argv);

// Puts standard output and error in binary mode (Windows); nothing elsewhere.
void binary_standard_streams();

}  // namespace murvello_service::system
