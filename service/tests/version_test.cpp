/*
 * Runs the built service with --version through a pipe and checks that its output contains the
 * version constant this test was built with.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <memory>
#include <string>

#include "test_paths.h"
#include "version.h"

TEST(ServiceBinary, PrintsVersion) {
    std::string cmd = std::string(murvello_test::serviceBinary) + " --version";
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(cmd.c_str(), "r"), pclose);
    ASSERT_TRUE(pipe);
    std::array<char, 256> buf{};
    std::string out;
    while (fgets(buf.data(), buf.size(), pipe.get())) out += buf.data();
    EXPECT_NE(out.find(murvello::kServiceVersion), std::string::npos) << out;
}
