#pragma once

#include <cstdlib>

#include "platform/ip_helper.h"
#include "platform/wfp.h"
#include "test_support.h"

namespace murvello_test {

// Points every platform stand-in at a fresh folder for one test.
class PlatformRoot {
public:
    PlatformRoot() {
        ::setenv("MURVELLO_PLATFORM_ROOT", dir_.path().c_str(), 1);
        murvello_service::platform::wfp::testing::clear_failures();
    }
    ~PlatformRoot() {
        murvello_service::platform::wfp::testing::clear_failures();
        ::unsetenv("MURVELLO_PLATFORM_ROOT");
    }
    const std::filesystem::path& path() const { return dir_.path(); }

private:
    TempDir dir_;
};

}  // namespace murvello_test
