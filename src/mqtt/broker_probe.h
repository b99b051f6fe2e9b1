// The broker probe of test_connection for "mqtt" records: connects to the
// broker, waits for its CONNACK (8 s at most) and closes again. Not built
// yet: it answers "Not available yet: MQTT broker probe".
#pragma once

#include "lib/connection_config.h"
#include "lib/result.h"

namespace morvo {

Result<Unit> probe_mqtt_broker(const ConnectionConfig& config);

}  // namespace morvo
