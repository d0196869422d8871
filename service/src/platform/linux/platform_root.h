#pragma once

#include <cstdlib>
#include <filesystem>

namespace murvello_service::platform::linux_impl {

// Everything the stand-ins keep lives under this one folder.
inline std::filesystem::path platform_root() {
    const char* root = std::getenv("MURVELLO_PLATFORM_ROOT");
    if (root && *root) return root;
    return "/var/lib/murvello-platform";
}

}  // namespace murvello_service::platform::linux_impl
