#include "cli.h"

#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

int main(int argc, char** argv) {
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
    const int code = murvello_service::cli::main(args, std::cout, std::cerr);
    std::cout.flush();
    std::cerr.flush();
    std::exit(code);
}
