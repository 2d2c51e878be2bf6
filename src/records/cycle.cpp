/*
 * Both functions only hand their record to the generic JSON writer or body reader; all key
 * handling lies in the record descriptions.
 */
#include "records/cycle.hpp"

#include "json/record.hpp"

namespace quillonda {

std::string encode_device_sync_cycle_request(const DeviceSyncCycleRequest& request) {
    return json::to_json(request);
}

Result<DeviceSyncCycleResponse> decode_device_sync_cycle_response(std::string_view body) {
    return json::read_body<DeviceSyncCycleResponse>(body);
}

}  // namespace quillonda
