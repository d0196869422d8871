#pragma once

// The time-request service for the block screen's tests, built apart: its
// contracts and the adapter's models (which the coin economy brings) cannot
// share a file.

#include <memory>

namespace murvello {
class KidCloudGateway;
class KidProfileStore;
class KidTimeRequestService;

namespace kid_test {
std::shared_ptr<KidTimeRequestService> kidTimeRequestsFor(std::shared_ptr<KidProfileStore> store,
                                                          std::shared_ptr<KidCloudGateway> gateway);
}  // namespace kid_test
}  // namespace murvello
