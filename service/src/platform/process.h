#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace murvello_service::platform {

struct ProcessEntry {
    std::uint32_t pid = 0;
    std::string image_name;  // the executable's file name, as a process snapshot lists it
};

// Process services: snapshots and full image paths. On Windows these are the
// Tool Help snapshot and QueryFullProcessImageNameW.
std::vector<ProcessEntry> list_processes();
std::optional<std::filesystem::path> process_image_path(std::uint32_t pid);
std::filesystem::path own_image_path();

// Gives the memory the heap holds free back to the system. After a large
// document, the heap of the thread that read it would otherwise keep its
// peak for good, one such heap per thread.
void release_free_memory();

}  // namespace murvello_service::platform
