/*
 * MQTT broker commands for connecting, disconnecting, subscribing, unsubscribing and publishing.
 * Every body answers a "Not available yet" error carrying its command name, with core and
 * arguments unused.
 */
#include "commands/commands.h"

namespace morvo {

MORVO_COMMAND(cmd_mqtt_connect) {
  (void)core;
  (void)args;
  return not_available_yet("mqtt_connect");
}

MORVO_COMMAND(cmd_mqtt_disconnect) {
  (void)core;
  (void)args;
  return not_available_yet("mqtt_disconnect");
}

MORVO_COMMAND(cmd_mqtt_subscribe) {
  (void)core;
  (void)args;
  return not_available_yet("mqtt_subscribe");
}

MORVO_COMMAND(cmd_mqtt_unsubscribe) {
  (void)core;
  (void)args;
  return not_available_yet("mqtt_unsubscribe");
}

MORVO_COMMAND(cmd_mqtt_publish) {
  (void)core;
  (void)args;
  return not_available_yet("mqtt_publish");
}

}  // namespace morvo
