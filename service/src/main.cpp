#include "version.h"

#include <cstring>
#include <iostream>

int main(int argc, char** argv) {
    if (argc > 1 && (std::strcmp(argv[1], "--version") == 0)) {
        std::cout << "murvello-service " << murvello::kServiceVersion << "\n";
        return 0;
    }
    std::cerr << "murvello-service: subcomando não suportado\n";
    return 2;
}
