// Resident memory that loading a category list of a million names adds,
// against the size of the list file. Run by bench/category_memory.sh.
//
// usage: category_memory_bench [names] [folder]

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "rules/categories.h"

namespace {

// Resident set size and its peak, in bytes, from /proc/self/status.
long long status_kb(const char* key) {
    std::ifstream in("/proc/self/status");
    std::string line;
    std::string prefix = key;
    prefix.push_back(':');
    while (std::getline(in, line)) {
        if (line.rfind(prefix, 0) == 0) return std::atoll(line.c_str() + prefix.size());
    }
    return -1;
}

}  // namespace

int main(int argc, char** argv) {
    const long names = argc > 1 ? std::atol(argv[1]) : 1'000'000;
    const std::filesystem::path folder = argc > 2 ? argv[2] : std::filesystem::temp_directory_path();
    std::string file_name = "category-memory-";
    file_name.append(std::to_string(::getpid())).append(".txt");
    const auto file = folder / file_name;

    {
        // Written through a small buffer so generating it leaves nothing resident.
        std::FILE* out = std::fopen(file.c_str(), "wb");
        if (!out) {
            std::perror("fopen");
            return 1;
        }
        std::fputs("# generated list\n", out);
        for (long i = 0; i < names; ++i) {
            std::fprintf(out, "site%ld.host%ld.com\n", i, i % 977);
        }
        std::fclose(out);
    }
    const auto file_size = static_cast<long long>(std::filesystem::file_size(file));

    const long long before_kb = status_kb("VmRSS");
    auto list = murvello_service::rules::categories::load_list(file);
    const long long after_kb = status_kb("VmRSS");
    const long long peak_kb = status_kb("VmHWM");
    std::filesystem::remove(file);

    const double growth = static_cast<double>(after_kb - before_kb) * 1024.0;
    const double peak = static_cast<double>(peak_kb - before_kb) * 1024.0;
    std::printf("names loaded:        %zu\n", list.names->size());
    std::printf("list file size:      %.1f MiB\n", static_cast<double>(file_size) / 1048576.0);
    std::printf("resident growth:     %.1f MiB (%.2fx the file)\n", growth / 1048576.0,
                growth / static_cast<double>(file_size));
    std::printf("peak during loading: %.1f MiB (%.2fx the file)\n", peak / 1048576.0,
                peak / static_cast<double>(file_size));
    const bool ok = growth <= 2.0 * static_cast<double>(file_size);
    std::printf("%s: growth %s 2x the file size\n", ok ? "OK" : "FAIL", ok ? "within" : "above");
    return ok ? 0 : 1;
}
