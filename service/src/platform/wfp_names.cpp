/*
 * Maps layers, condition fields and value types to Windows constant names, as string literals
 * callers must not free.
 */
#include "platform/wfp.h"

namespace murvello_service::platform::wfp {

const char* layer_name(Layer layer) {
    // Everything but V4 yields the V6 name, so a third layer needs its own branch.
    return layer == Layer::AleAuthConnectV4 ? "FWPM_LAYER_ALE_AUTH_CONNECT_V4" : "FWPM_LAYER_ALE_AUTH_CONNECT_V6";
}

const char* field_name(Field field) {
    switch (field) {
        case Field::AleAppId: return "FWPM_CONDITION_ALE_APP_ID";
        case Field::IpProtocol: return "FWPM_CONDITION_IP_PROTOCOL";
        case Field::IpRemotePort: return "FWPM_CONDITION_IP_REMOTE_PORT";
        case Field::IpRemoteAddress: return "FWPM_CONDITION_IP_REMOTE_ADDRESS";
    }
    // No default above, so compilers can warn when an enumerator lacks a case.
    return "?";
}

const char* value_type_name(ValueType type) {
    switch (type) {
        case ValueType::ByteBlob: return "FWP_BYTE_BLOB_TYPE";
        case ValueType::Uint8: return "FWP_UINT8";
        case ValueType::Uint16: return "FWP_UINT16";
        case ValueType::Uint32: return "FWP_UINT32";
        case ValueType::ByteArray16: return "FWP_BYTE_ARRAY16_TYPE";
    }
    return "?";
}

}  // namespace murvello_service::platform::wfp
