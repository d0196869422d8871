/*
 * Switches the standard streams to binary before anything is written, hands the arguments to the
 * command line and exits with its code.
 */
#include "host/cli.h"
#include "platform/console_io.h"

#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

int main(int argc, char** argv) {
    murvello_service::system::binary_standard_streams();
    const std::vector<std::string> args = murvello_service::system::command_line_arguments(argc, argv);
    const int code = murvello_service::cli::main(args, std::cout, std::cerr);
    std::cout.flush();
    std::cerr.flush();
    std::exit(code);
}
