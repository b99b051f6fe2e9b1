/*
 * Returns the configuration unchanged with no tunnel unless a tunnel is enabled, which is an
 * error.
 */
#include "ssh_tunnel/ssh_tunnel.h"

namespace morvo {

Result<TunnelledConfig> apply_ssh_tunnel(const ConnectionConfig& config) {
  if (!config.ssh_tunnel || !config.ssh_tunnel->enabled) return TunnelledConfig{config, nullptr};
  return make_error("Not available yet: SSH tunnels");
}

}  // namespace morvo
