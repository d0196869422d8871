/*
 * Makes a time-request service that shares the caller's store and gateway, with the rule platform
 * fixed to Windows, so tests needn't see the service's full type.
 */
#include "kid_block_test_support.h"

#include "core/kid/kid_cloud_gateway.h"
#include "core/kid/kid_profile_store.h"
#include "core/kid/kid_time_requests.h"

namespace murvello::kid_test {

std::shared_ptr<KidTimeRequestService> kidTimeRequestsFor(std::shared_ptr<KidProfileStore> store,
                                                          std::shared_ptr<KidCloudGateway> gateway) {
    return std::make_shared<KidTimeRequestService>(std::move(store), std::move(gateway), RulePlatform::windows);
}

}  // namespace murvello::kid_test
