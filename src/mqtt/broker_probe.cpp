/*
 * Ignores the config and always answers the not-available error text.
 */
#include "mqtt/broker_probe.h"

namespace morvo {

Result<Unit> probe_mqtt_broker(const ConnectionConfig& config) {
  (void)config;
  return make_error("Not available yet: MQTT broker probe");
}

}  // namespace morvo
