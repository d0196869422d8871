#pragma once

// What the local backend's suites share: an answer as a client reads it, and
// the bounded wait that fails the test naming what never came.

#include <QByteArray>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <functional>
#include <string>

#include "wait_until.h"

namespace backend_test_support {

struct Answer {
    int status = 0;
    nlohmann::json body;
    QByteArray raw;

    std::string code() const { return body.is_object() ? body.value("code", std::string()) : std::string(); }
    std::string errorCode() const { return body.is_object() ? body.value("error_code", std::string()) : std::string(); }
};

// Runs the event loop until `done` holds; after a minute the test fails,
// saying what it waited for.
inline bool waitUntil(const std::function<bool()>& done, const char* what) {
    const ::testing::AssertionResult waited = murvello::testing::waitUntil(done, what);
    EXPECT_TRUE(waited);
    return bool(waited);
}

}  // namespace backend_test_support
